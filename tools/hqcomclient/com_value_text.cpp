/*
 * Turns VARIANTs into printable lines. comValueLines strips the by-reference flag, then sends
 * arrays to arrayLines and single values to scalarText; an array element or a reference that is
 * itself a VARIANT goes back through comValueLines. comOutputLines and comEventLine only arrange
 * those lines, and nothing here takes ownership of a value.
 */
#include "tools/hqcomclient/com_value_text.h"

#include <charconv>
#include <cstdio>

#include "hq/com/com_strings.h"
#include "tools/hqcall/date_time_text.h"

namespace hqcomclient {

namespace com = hq::com;

namespace {

// OLE automation dates count days from 1899-12-30, which is 25569 days before 1970-01-01.
constexpr double kUnixEpochDate = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// Bytes of multi-byte UTF-8 sequences are 0x80 and up and pass unchanged. Without the unsigned
// cast a signed char would make them negative, below 0x20, and turn them into "?".
std::string shown(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

template <typename T>
std::string number(T value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, error == std::errc() ? end : buffer);
}

// One value of the types the system's interfaces pass; the value sits at `data` (an array's
// element or a variant's value word).
std::string scalarText(com::VARTYPE vt, const void* data) {
  switch (vt) {
    case com::VT_BSTR: return shown(com::comStringUtf8(*static_cast<const com::BSTR*>(data)));
    case com::VT_I4: return number(*static_cast<const com::LONG*>(data));
    case com::VT_I8: return number(*static_cast<const com::LONGLONG*>(data));
    case com::VT_R8: return number(*static_cast<const double*>(data));
    case com::VT_BOOL: return *static_cast<const com::VARIANT_BOOL*>(data) ? "true" : "false";
    case com::VT_DATE:
      // For example, 25569.5 - 25569 is 0.5 day, and times 86400 that is 43200 seconds: 12:00 on
      // 1970-01-01.
      return hqcall::dateTimeText((*static_cast<const com::DATE*>(data) - kUnixEpochDate) * kSecondsPerDay);
    case com::VT_UNKNOWN:
    case com::VT_DISPATCH: return *static_cast<com::IUnknown* const*>(data) ? "interface" : "null";
    case com::VT_EMPTY: return "";
    default: return "(type " + number(vt) + ")";
  }
}

std::vector<std::string> arrayLines(com::SAFEARRAY* array) {
  std::vector<std::string> lines;
  com::VARTYPE vt = com::VT_EMPTY;
  void* data = nullptr;
  // The data is accessed last, so an early return leaves no access to undo.
  if (!array || com::SafeArrayGetVartype(array, &vt) != com::S_OK ||
      com::SafeArrayAccessData(array, &data) != com::S_OK)
    return lines;
  auto* bytes = static_cast<const unsigned char*>(data);
  for (com::ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    const void* element = bytes + static_cast<size_t>(i) * array->cbElements;
    if (vt == com::VT_VARIANT) {
      // An element that is itself an array adds all its lines here, so one element may give
      // several lines or none.
      std::vector<std::string> inner = comValueLines(*static_cast<const com::VARIANT*>(element));
      lines.insert(lines.end(), inner.begin(), inner.end());
    } else {
      lines.push_back(scalarText(vt, element));
    }
  }
  com::SafeArrayUnaccessData(array);
  return lines;
}

}  // namespace

std::vector<std::string> comValueLines(const com::VARIANT& value) {
  com::VARTYPE vt = value.vt & ~com::VT_BYREF;
  bool byRef = value.vt & com::VT_BYREF;
  if (vt & com::VT_ARRAY) return arrayLines(byRef ? *value.pparray : value.parray);
  if (vt == com::VT_VARIANT && byRef) return comValueLines(*value.pvarVal);
  // Without VT_BYREF the value lies in the VARIANT's union, whose members share one address, so
  // &llVal serves for each type scalarText reads.
  return {scalarText(vt, byRef ? value.byref : static_cast<const void*>(&value.llVal))};
}

std::vector<std::string> comOutputLines(const std::vector<ComOutput>& outputs) {
  if (outputs.size() == 1) return comValueLines(*outputs[0].value);
  std::vector<std::string> lines;
  for (const ComOutput& output : outputs) {
    std::vector<std::string> values = comValueLines(*output.value);
    // Elements are numbered even when the array has just one; an empty array adds no line at all.
    bool array = output.value->vt & com::VT_ARRAY;
    for (size_t i = 0; i < values.size(); ++i)
      lines.push_back(std::string(output.name) + (array ? "[" + number(i) + "]" : "") + "=" + values[i]);
  }
  return lines;
}

std::string comEventLine(std::string_view event, const std::vector<const com::VARIANT*>& values) {
  std::string line(event);
  for (const com::VARIANT* value : values) {
    line += ' ';
    std::vector<std::string> parts = comValueLines(*value);
    for (size_t i = 0; i < parts.size(); ++i) line += (i ? " | " : "") + parts[i];
  }
  return line;
}

std::string comFailureText(com::HRESULT hr, const std::string& description) {
  char head[32];
  // The cast gives %08x the unsigned value it expects, as failure HRESULTs are negative.
  std::snprintf(head, sizeof head, "hresult 0x%08x", static_cast<uint32_t>(hr));
  return description.empty() ? head : std::string(head) + ": " + shown(description);
}

}  // namespace hqcomclient

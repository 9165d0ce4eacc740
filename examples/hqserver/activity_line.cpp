/*
 * Builds the one line that reports how a call ended. activityLine settles the failures first: a
 * transport status, then an exception, then a plain bad status. Only an HQ_OK answer gets as far
 * as valueOf, which reads the first output and turns it into text.
 */
#include "examples/hqserver/activity_line.h"

#include <cstdio>
#include <variant>

#include "examples/hqserver/utf16_text.h"
#include "platform/rux/wire/wire_limits.h"

namespace hqserver {

namespace {

using hq::wire::WireElements;

std::string hex(uint32_t value) {
  char text[16];
  // "0x", eight digits and the terminator take 11 characters, so 16 hold any uint32_t.
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string oneLine(const std::u16string& units) {
  std::string text = utf8FromUtf16(units);
  // Bytes of a multi-byte UTF-8 character are 0x80 or more and stay as they are. The cast keeps
  // them from counting as negative, and so as below 0x20, where char is signed.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

// The value of the answer's output, empty when it has none.
std::string valueOf(const hq::transport::ProxyResult& result) {
  if (result.outputs.empty()) return "";
  const hq::wire::WireData& data = result.outputs.front().value.data;
  if (const auto* text = std::get_if<std::optional<std::u16string>>(&data))
    return *text ? oneLine(**text) : "";
  const auto* elements = std::get_if<std::optional<WireElements>>(&data);
  if (!elements || !*elements) return "";
  const auto* strings = std::get_if<std::vector<std::u16string>>(&**elements);
  if (!strings) return "";
  std::string joined;
  for (size_t i = 0; i < strings->size(); ++i)
    joined += (i ? "|" : "") + oneLine((*strings)[i]);
  return joined;
}

}  // namespace

std::string activityLine(std::string_view method, hq::Status callStatus,
                         const hq::transport::ProxyResult& result) {
  std::string line = "lsa " + std::string(method) + " ";
  // `result` is not read here: without an answer only the transport's status means anything.
  if (callStatus != hq::HQ_OK) return line + hex(callStatus);
  line += hex(result.status);
  if (result.status == hq::wire::kExceptionStatus) {
    line += " exception ";
    if (result.exception) line += std::string(result.exception->name) + " ";
    return line + hex(result.exceptionCode);
  }
  if (result.status != hq::HQ_OK) return line;
  std::string value = valueOf(result);
  return value.empty() ? line : line + " " + value;
}

}  // namespace hqserver

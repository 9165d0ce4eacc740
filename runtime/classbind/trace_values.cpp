/*
 * Turns one parameter's cell into UTF-16 trace text. ruxTraceValue appends the label, then picks a
 * helper by the parameter's kind, and the helpers append to the same string. A null string, array
 * or UUID pointer prints as (null). The text is not cleared first, so a caller can build one line
 * from several parameters.
 */
#include "runtime/classbind/trace_values.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

// Widens each char to one UTF-16 unit, so it is right for ASCII only: a UTF-8 sequence would not
// be decoded.
void ascii(std::u16string* text, std::string_view s) { text->append(s.begin(), s.end()); }

// `format` must fit the type of `value` exactly. The longest integer form, a bracketed 64-bit
// count, takes 22 characters and fits the buffer.
void number(std::u16string* text, const char* format, auto value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, format, value);
  ascii(text, buffer);
}

void string(std::u16string* text, const RuxString* s) {
  if (s) text->append(s->text(), s->units());
  else ascii(text, "(null)");
}

void uuid(std::u16string* text, const RuxUuid* u) {
  if (!u) return ascii(text, "(null)");
  Guid guid;
  std::memcpy(&guid, u->bytes, sizeof guid);
  char16_t out[kGuidTextLength];
  hqGuidToText16(&guid, out);
  text->append(out, kGuidTextLength);
}

// Strings and UUIDs element by element; other elements by their count.
void array(std::u16string* text, const RuxArray* a) {
  if (!a) return ascii(text, "(null)");
  if (a->type != RUX_ARRAY_STRING && a->type != RUX_ARRAY_UUID)
    return number(text, "[%llu]", static_cast<unsigned long long>(a->count));
  *text += u'[';
  // Two strings print as [a, b] and an empty array as []; a null string element prints as (null).
  for (uint64_t i = 0; i < a->count; ++i) {
    if (i) ascii(text, ", ");
    if (a->type == RUX_ARRAY_STRING) string(text, a->strings()[i]);
    else uuid(text, &a->uuids()[i]);
  }
  *text += u']';
}

// Compares the whole label, with its leading space and its "=", so a label spelled differently is
// not masked.
bool namesIdentity(std::string_view label) {
  return label == " user=" || label == " clientIP=" || label == " hostname=" ||
         label == " processOwners=" || label == " clients=" || label == " clientHosts=";
}

}  // namespace

void ruxTraceValue(std::u16string* text, const RuxParamDesc& param, const ArgCell& cell,
                    bool maskIdentities) {
  ascii(text, param.label);
  // Leaves before the cell is read, so the label stays and the value never reaches the text.
  if (maskIdentities && namesIdentity(param.label)) return ascii(text, "<user identity>");
  const ArgCell::Value& v = cell.value;
  switch (param.kind) {
    case RUX_ARG_BOOL: return number(text, "%u", unsigned{v.flag});
    case RUX_ARG_I32: return number(text, "%d", v.i32);
    case RUX_ARG_I64: return number(text, "%lld", static_cast<long long>(v.i64));
    case RUX_ARG_STRING: return string(text, v.string);
    case RUX_ARG_ARRAY: return array(text, v.array);
    case RUX_ARG_UUID: return uuid(text, &v.uuid);
    case RUX_ARG_INTERFACE: return number(text, "%p", static_cast<void*>(v.itf));
    // Outputs are read through `v.out`, which must point to a location here; a null string or
    // array stored there is still printed as (null).
    case RUX_ARG_BOOL_OUT: return number(text, "%u", unsigned{*static_cast<uint8_t*>(v.out)});
    case RUX_ARG_I32_OUT: return number(text, "%d", *static_cast<int32_t*>(v.out));
    case RUX_ARG_DOUBLE_OUT: return number(text, "%g", *static_cast<double*>(v.out));
    case RUX_ARG_STRING_OUT: return string(text, *static_cast<RuxString**>(v.out));
    case RUX_ARG_ARRAY_OUT: return array(text, *static_cast<RuxArray**>(v.out));
    case RUX_ARG_UUID_OUT: return uuid(text, static_cast<RuxUuid*>(v.out));
    case RUX_ARG_INTERFACE_OUT:
      return number(text, "%p", static_cast<void*>(*static_cast<RuxInterface**>(v.out)));
    default: return;
  }
}

}  // namespace hq

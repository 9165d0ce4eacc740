/*
 * Turns command-line text into typed wire values and typed values back into text. On the way in,
 * parseArgument chooses a parser by the parameter's described kind; an array goes on to
 * parseArray, which cuts the text with splitElements and converts the parts one by one. On the way
 * out, valueLines visits whichever alternative the value holds and returns its lines. UUID text is
 * handled by one pair of functions for both single values and array elements. Nothing is kept
 * between calls, and a refused argument leaves its reason in *error.
 */
#include "tools/hqcall/argument_text.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/kernel/utf_text.h"
#include "tools/hqcall/date_time_text.h"

namespace hqcall {

using hq::RuxParamDesc;
using hq::RuxUuid;
using hq::wire::CallValue;
using hq::wire::WireData;
using hq::wire::WireElements;
using hq::wire::WireRef;

namespace {

// Where each byte of the text goes in GUID layout (the first three fields little-endian).
constexpr int kGuidOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

// An element type without a name here still gets a readable one from its number, which parseArray
// also uses in its refusal.
std::string elementName(uint32_t element) {
  switch (element) {
    case hq::RUX_ARRAY_STRING: return "string";
    case hq::RUX_ARRAY_UUID: return "uuid";
    case hq::RUX_ARRAY_DATE_TIME: return "date-time";
    case hq::RUX_ARRAY_LOG_CONFIG: return "log-config";
    default: return "element-" + std::to_string(element);
  }
}

// Whole-text numbers: decimal with an optional sign, or 0x and hexadecimal digits taken as the
// value's bits (so that statuses can be given as they are printed).
template <typename Signed, typename Unsigned>
bool parseInteger(std::string_view text, Signed* out) {
  // The end is taken once: removing a leading "+" below moves only the start, so it stays right.
  const char* end = text.data() + text.size();
  // A bare "0x" is too short for this branch. It falls through to decimal, where reading stops at
  // the "x" and the text is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Reading into the unsigned type lets the top bit be set: for int32, 0xFFFFFFFF becomes -1,
    // while 0x1FFFFFFFF does not fit and is refused. In decimal the signed range applies, so
    // 4294967295 is refused.
    Unsigned bits = 0;
    auto [at, error] = std::from_chars(text.data() + 2, end, bits, 16);
    if (error != std::errc() || at != end) return false;
    *out = static_cast<Signed>(bits);
    return true;
  }
  // from_chars takes a leading "-" but not a "+", so the plus is removed first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  auto [at, error] = std::from_chars(text.data(), end, *out, 10);
  return error == std::errc() && at == end && !text.empty();
}

bool parseText(std::string_view text, std::u16string* out) {
  *out = hq::utf8ToUtf16(text);
  // The conversion mends malformed sequences; a text that does not come back the same had some.
  return hq::utf16ToUtf8(out->data(), out->size()) == text;
}

std::string showText(const std::u16string& text) { return hq::utf16ToUtf8(text.data(), text.size()); }

// Without a format or precision, to_chars writes the shortest text that reads back as the same
// double, so 0.1 shows as "0.1". If it failed, the result would be an empty text.
std::string showDouble(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, error == std::errc() ? end : buffer);
}


// T selects which vector type of WireElements the value holds. *out is assigned only after every
// part has parsed, so a bad part leaves it untouched. No parts give an empty array, which is not
// the same as a null one.
template <typename T, typename ParseOne>
bool parseElements(const std::vector<std::string>& parts, ParseOne parseOne, WireData* out) {
  std::vector<T> elements(parts.size());
  for (size_t i = 0; i < parts.size(); ++i)
    if (!parseOne(parts[i], &elements[i])) return false;
  *out = std::optional<WireElements>(std::move(elements));
  return true;
}

// The number must fill the whole text. Date-time elements are read through this as plain numbers,
// although valueLines shows them as ISO text; given 2026-12-15, reading stops at the first "-" and
// the element is refused.
bool parseDouble(const std::string& text, double* out) {
  auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && at == text.data() + text.size() && !text.empty();
}

// "LOGGER=LEVEL": the level is what follows the last "=" (levels hold none), an empty one inherits.
bool parseLogConfigPair(const std::string& text, hq::wire::LogConfigPair* out) {
  // Searching from the right lets a logger name hold "=": "a=b=INFO" gives the logger "a=b" and
  // the level "INFO".
  size_t equals = text.rfind('=');
  return equals != std::string::npos && parseText(text.substr(0, equals), &out->logger) &&
         parseText(text.substr(equals + 1), &out->level);
}

bool parseArray(const RuxParamDesc& param, std::string_view text, WireData* out,
                std::string* error) {
  std::vector<std::string> parts;
  if (!splitElements(text, &parts, error)) return false;
  // Each case has the form "parsed || (set *error, false)": the comma expression runs only when an
  // element failed, and its value makes the result false. A splitting error has already returned
  // above with its own text.
  switch (param.element) {
    case hq::RUX_ARRAY_STRING:
      return parseElements<std::u16string>(parts, [](const std::string& part, std::u16string* e) {
        return parseText(part, e);
      }, out) || (*error = "an element is not valid UTF-8", false);
    case hq::RUX_ARRAY_UUID:
      return parseElements<RuxUuid>(parts, [](const std::string& part, RuxUuid* e) {
        return parseUuid(part, e);
      }, out) || (*error = "an element is not a 36-character UUID", false);
    case hq::RUX_ARRAY_DATE_TIME:
      return parseElements<double>(parts, parseDouble, out) ||
             (*error = "an element is not a number", false);
    case hq::RUX_ARRAY_LOG_CONFIG:
      return parseElements<hq::wire::LogConfigPair>(parts, parseLogConfigPair, out) ||
             (*error = "an element is not LOGGER=LEVEL (LOGGER= inherits) in valid UTF-8", false);
    default:
      *error = "arrays of " + elementName(param.element) + " cannot be given on the command line";
      return false;
  }
}

}  // namespace

// An input kind and its output kind share one name, so the direction cannot be told from it.
std::string typeName(const RuxParamDesc& param) {
  switch (param.kind) {
    case hq::RUX_ARG_BOOL: case hq::RUX_ARG_BOOL_OUT: return "bool";
    case hq::RUX_ARG_I32: case hq::RUX_ARG_I32_OUT: return "int32";
    case hq::RUX_ARG_I64: return "int64";
    case hq::RUX_ARG_DOUBLE_OUT: return "double";
    case hq::RUX_ARG_STRING: case hq::RUX_ARG_STRING_OUT: return "string";
    case hq::RUX_ARG_UUID: case hq::RUX_ARG_UUID_OUT: return "uuid";
    case hq::RUX_ARG_ARRAY: case hq::RUX_ARG_ARRAY_OUT: return elementName(param.element) + "[]";
    case hq::RUX_ARG_INTERFACE: case hq::RUX_ARG_INTERFACE_OUT: return "interface";
    default: return "kind-" + std::to_string(param.kind);
  }
}

bool parseArgument(const RuxParamDesc& param, std::string_view text, WireData* out,
                   std::string* error) {
  // Only input kinds have a case; output kinds and unknown ones end in the default. "return *error
  // = ..., false" sets the reason first and then returns false.
  switch (param.kind) {
    case hq::RUX_ARG_BOOL:
      // The four spellings are compared exactly, so "True" is refused.
      if (text == "true" || text == "1") *out = true;
      else if (text == "false" || text == "0") *out = false;
      else return *error = "a bool is true, false, 1 or 0", false;
      return true;
    case hq::RUX_ARG_I32: {
      int32_t value = 0;
      if (!parseInteger<int32_t, uint32_t>(text, &value))
        return *error = "not a 32-bit integer", false;
      *out = value;
      return true;
    }
    case hq::RUX_ARG_I64: {
      int64_t value = 0;
      if (!parseInteger<int64_t, uint64_t>(text, &value))
        return *error = "not a 64-bit integer", false;
      *out = value;
      return true;
    }
    // An empty text gives an empty string, never a null one, since the optional is filled in
    // either case.
    case hq::RUX_ARG_STRING: {
      std::u16string value;
      if (!parseText(text, &value)) return *error = "not valid UTF-8", false;
      *out = std::optional<std::u16string>(std::move(value));
      return true;
    }
    case hq::RUX_ARG_UUID: {
      RuxUuid value{};
      if (!parseUuid(text, &value)) return *error = "not a 36-character UUID", false;
      *out = value;
      return true;
    }
    case hq::RUX_ARG_ARRAY:
      return parseArray(param, text, out, error);
    case hq::RUX_ARG_INTERFACE:
      // The default WireRef has no export id, which is also what valueLines shows as "null".
      if (text != "null") return *error = "an interface can only be given as null", false;
      *out = WireRef{};
      return true;
    default:
      *error = "kind " + std::to_string(param.kind) + " cannot be given on the command line";
      return false;
  }
}

std::vector<std::string> valueLines(const CallValue& value) {
  // One overload for each alternative of the value. std::visit needs a match for all of them, so
  // an alternative that no overload accepts stops the build instead of printing nothing.
  struct Show {
    // A value that was never set gives no line at all, unlike a null text, which gives one empty
    // line.
    std::vector<std::string> operator()(std::monostate) const { return {}; }
    std::vector<std::string> operator()(bool flag) const { return {flag ? "true" : "false"}; }
    std::vector<std::string> operator()(int32_t n) const { return {std::to_string(n)}; }
    std::vector<std::string> operator()(int64_t n) const { return {std::to_string(n)}; }
    std::vector<std::string> operator()(double d) const { return {showDouble(d)}; }
    std::vector<std::string> operator()(const RuxUuid& uuid) const { return {uuidText(uuid)}; }
    std::vector<std::string> operator()(const std::optional<std::u16string>& text) const {
      return {text ? showText(*text) : std::string()};
    }
    std::vector<std::string> operator()(const std::optional<WireElements>& elements) const {
      std::vector<std::string> lines;
      if (!elements) return lines;
      std::visit([&](const auto& list) {
        for (const auto& element : list) {
          using E = std::decay_t<decltype(element)>;
          // The choice must be made at compile time: the list's element type differs per
          // instantiation, and only the last branch's type has logger and level.
          if constexpr (std::is_same_v<E, std::u16string>) lines.push_back(showText(element));
          else if constexpr (std::is_same_v<E, RuxUuid>) lines.push_back(uuidText(element));
          else if constexpr (std::is_same_v<E, double>) lines.push_back(dateTimeText(element));
          else if constexpr (std::is_same_v<E, int32_t>) lines.push_back(std::to_string(element));
          else lines.push_back(showText(element.logger) + "=" + showText(element.level));
        }
      }, *elements);
      return lines;
    }
    std::vector<std::string> operator()(const WireRef& ref) const {
      if (!ref.exportId) return {"null"};
      return {"reference " + std::to_string(ref.exportId) + " " + uuidText(ref.iid)};
    }
  };
  return std::visit(Show{}, value.data);
}

std::string uuidText(const RuxUuid& uuid) {
  std::string text;
  char hex[3];
  // i counts bytes in text order and kGuidOrder finds each in memory: bytes 33 22 11 00 55 44 77
  // 66 come out as 00112233-4455-6677. The dashes before bytes 4, 6, 8 and 10 make the 8-4-4-4-12
  // grouping.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(hex, sizeof hex, "%02X", uuid.bytes[kGuidOrder[i]]);
    text += hex;
  }
  return text;
}

bool parseUuid(std::string_view text, RuxUuid* out) {
  // Braces count only as a pair around exactly 36 characters; a single brace fails the length
  // check below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, 36);
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Every position is checked before the conversion, so *out changes only for a well-formed
    // text. The cast matters because isxdigit is undefined for a negative char.
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  *out = hq::ruxUuidFromText(text);
  return true;
}

// "a\,b,c" gives "a,b" and "c", and "a," gives "a" and an empty element. On failure *out may
// already hold the elements before the bad escape.
bool splitElements(std::string_view text, std::vector<std::string>* out, std::string* error) {
  out->clear();
  // Without this return, the push after the loop would make one empty element out of an empty
  // text.
  if (text.empty()) return true;
  std::string element;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 == text.size() || (text[i + 1] != ',' && text[i + 1] != '\\')) {
        *error = "in an array, \\ is followed by , or \\";
        return false;
      }
      // Stepping i over the escaped character keeps it from being read as a separator or as
      // another escape.
      element += text[++i];
    } else if (text[i] == ',') {
      out->push_back(std::move(element));
      // A moved-from string has no promised content, so it is cleared before the next element is
      // gathered.
      element.clear();
    } else {
      element += text[i];
    }
  }
  out->push_back(std::move(element));
  return true;
}

}  // namespace hqcall

#include "balancer/algsupport/data/lb_xml_escape.h"

#include <string_view>

namespace hq {
namespace {

constexpr char16_t kReplacement = u'\xFFFD';

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What one unit (or a surrogate pair starting at text[i]) is written as; *step is how many units
// of text it covers. Empty: the unit stands for itself.
std::u16string_view escapeAt(const char16_t* text, uint64_t length, uint64_t i, uint64_t* step) {
  static constexpr char16_t kReplacementText[] = {kReplacement, 0};
  *step = 1;
  const char16_t unit = text[i];
  switch (unit) {
    case u'&':
      return u"&amp;";
    case u'<':
      return u"&lt;";
    case u'>':
      return u"&gt;";
    case u'\r':
      return u"&#13;";
    case u'\t':
    case u'\n':
      return {};
    default:
      break;
  }
  if (unit < 0x20 || unit == 0xFFFE || unit == 0xFFFF || isLowSurrogate(unit)) return kReplacementText;
  if (isHighSurrogate(unit)) {
    if (i + 1 < length && isLowSurrogate(text[i + 1])) {
      *step = 2;
      return {};
    }
    return kReplacementText;
  }
  return {};
}

}  // namespace

void lbXmlEscapeAppend(std::u16string& out, const char16_t* text, uint64_t length) {
  for (uint64_t i = 0; i < length;) {
    uint64_t step = 1;
    std::u16string_view escaped = escapeAt(text, length, i, &step);
    if (escaped.empty()) out.append(text + i, step);
    else out.append(escaped);
    i += step;
  }
}

}  // namespace hq

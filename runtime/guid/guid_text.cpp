/*
 * Converts a GUID to and from its 36-unit text. The first three fields go through readNumber and
 * writeNumber as numbers, which makes the text independent of their byte order in memory, while
 * the last eight bytes are handled one at a time at the positions in kBytePositions. Reading stops
 * at the first bad digit.
 */
#include "runtime/guid/guid_text.h"

namespace hq {

namespace {

constexpr char16_t kDigits[] = u"0123456789ABCDEF";
// Lies outside 0 to 15, so it cannot be mistaken for a digit's value.
constexpr uint8_t kBad = 0xFF;

// Positions of the bytes 8 to 15 in the text.
constexpr uint8_t kBytePositions[8] = {19, 21, 24, 26, 28, 30, 32, 34};

int hexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  return kBad;
}

void writeNumber(uint32_t value, int digits, char16_t* text) {
  // Fills from the last digit back, so leading zeros appear by themselves: 0x1A with 4 digits
  // gives 001A.
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
}

// A field of the given number of digits; on a bad digit the field becomes 0.
template <typename Field>
bool readNumber(const char16_t* text, int digits, Field* field) {
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    int d = hexValue(text[i]);
    if (d == kBad) {
      *field = 0;
      return false;
    }
    value = value << 4 | static_cast<uint32_t>(d);
  }
  *field = static_cast<Field>(value);
  return true;
}

bool readByte(const char16_t* text, uint8_t* byte) {
  int high = hexValue(text[0]);
  // Returns before the byte is touched; a bad second digit is found after the first is stored, so
  // 4z leaves 0x40.
  if (high == kBad) return false;
  *byte = static_cast<uint8_t>(high << 4);
  int low = hexValue(text[1]);
  if (low == kBad) return false;
  *byte = static_cast<uint8_t>(high << 4 | low);
  return true;
}

}  // namespace

Status hqGuidToText16(const Guid* guid, char16_t* text) {
  writeNumber(guid->data1, 8, text);
  text[8] = u'-';
  writeNumber(guid->data2, 4, text + 9);
  text[13] = u'-';
  writeNumber(guid->data3, 4, text + 14);
  text[18] = u'-';
  text[23] = u'-';
  for (int i = 0; i < 8; ++i) writeNumber(guid->data4[i], 2, text + kBytePositions[i]);
  return 0;
}

Status hqGuidFromText16(const char16_t* text, Guid* guid) {
  // The || stops at the first failing field, which keeps later ones unwritten.
  if (!readNumber(text, 8, &guid->data1) || !readNumber(text + 9, 4, &guid->data2) ||
      !readNumber(text + 14, 4, &guid->data3))
    return HQ_E_INVALID_ARG;
  for (int i = 0; i < 8; ++i)
    if (!readByte(text + kBytePositions[i], &guid->data4[i])) return HQ_E_INVALID_ARG;
  return 0;
}

}  // namespace hq

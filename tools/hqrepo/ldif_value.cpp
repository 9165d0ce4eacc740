#include "tools/hqrepo/ldif_value.h"

namespace hq::repo {
namespace {

// Plain text reads back unchanged when the reader's trimming (blanks before the value, blanks at
// the line's end), its base64 mark (a leading ':') and its line breaks cannot touch it.
bool plainReadsBack(std::string_view value) {
  if (value.empty()) return true;
  if (value.front() == ' ' || value.front() == ':' || value.back() == ' ' || value.back() == '\t') return false;
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t block = uint32_t(uint8_t(bytes[i])) << 16;
    if (left > 1) block |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (left > 2) block |= uint8_t(bytes[i + 2]);
    out += kDigits[block >> 18 & 63];
    out += kDigits[block >> 12 & 63];
    out += left > 1 ? kDigits[block >> 6 & 63] : '=';
    out += left > 2 ? kDigits[block & 63] : '=';
  }
  return out;
}

std::string ldifLine(std::string_view name, std::string_view value, bool secret) {
  std::string line(name);
  if (secret || !plainReadsBack(value)) line += ":: " + base64(value);
  else line += ": " + std::string(value);
  return line + "\n";
}

}  // namespace hq::repo

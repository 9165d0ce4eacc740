/*
 * Converts between the MQI's fixed-width fields and strings, and between 24-byte identifiers and
 * their text. Fields are read up to a bound and written blank-padded, with no terminator promised.
 * Identifiers are written as lower-case hexadecimal and read back in either case; text in another
 * form is still accepted, as raw bytes. New identifiers come from the kernel's random source.
 */
#include "platform/mqi/fixed_text.h"

#include <sys/random.h>

#include <cstring>

namespace hq::mqi {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readHexId(std::string_view text, MQBYTE24& id) {
  if (text.size() != 2 * sizeof(MQBYTE24)) return false;
  // Decoded into a local array first, so a bad digit halfway leaves the caller's identifier
  // untouched.
  MQBYTE24 read{};
  for (size_t i = 0; i < sizeof(MQBYTE24); ++i) {
    int high = hexValue(text[2 * i]);
    int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Two digits make one byte, the high one first: "af" gives 10 * 16 + 15 = 175.
    read[i] = MQBYTE(high * 16 + low);
  }
  std::memcpy(id, read, sizeof(MQBYTE24));
  return true;
}

}  // namespace

// Cuts at the NUL first and strips blanks second, so blanks before a NUL go too, while inner ones
// stay: "AB C  " reads as "AB C", and an all-blank field as an empty string.
std::string fixedText(const MQCHAR* field, size_t length) {
  size_t end = 0;
  while (end < length && field[end] != '\0') ++end;
  while (end > 0 && field[end - 1] == ' ') --end;
  return std::string(field, end);
}

bool putFixedText(std::string_view text, MQCHAR* field, size_t length) {
  // Text of exactly the field's length fits and leaves no blank or NUL behind it, so the field
  // must be read back with its length.
  if (text.size() > length) return false;
  std::memset(field, ' ', length);
  std::memcpy(field, text.data(), text.size());
  return true;
}

bool isNoneId(const MQBYTE24& id) {
  for (MQBYTE b : id)
    if (b != 0) return false;
  return true;
}

std::string idToText(const MQBYTE24& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (MQBYTE b : id) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

void idFromText(std::string_view text, MQBYTE24& id) {
  // Hexadecimal is tried first, so any 48 characters that are all hexadecimal digits count as an
  // encoded identifier.
  if (readHexId(text, id)) return;
  std::memset(id, 0, sizeof(MQBYTE24));
  // A 5-byte text fills 5 bytes and leaves 19 zero. Longer texts that share their first 24 bytes
  // give the same identifier.
  std::memcpy(id, text.data(), std::min(text.size(), sizeof(MQBYTE24)));
}

void makeId(MQBYTE24& id) {
  size_t filled = 0;
  while (filled < sizeof(MQBYTE24)) {
    // getrandom may deliver fewer bytes than asked, or return -1 when interrupted; the loop asks
    // again for the rest and adds only a positive count.
    ssize_t got = getrandom(id + filled, sizeof(MQBYTE24) - filled, 0);
    if (got > 0) filled += size_t(got);
  }
}

}  // namespace hq::mqi

/*
 * Turns a file's raw bytes into the UTF-16 text of a peer message, choosing the encoding by the
 * first two bytes alone.
 */
#include "tools/hqlbpeer/message_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/kernel/utf_text.h"

namespace hqlbpeer {

bool decodeMessage(const std::string& bytes, std::u16string* message, std::string* error) {
  if (bytes.size() < 2 || uint8_t(bytes[0]) != 0xff || uint8_t(bytes[1]) != 0xfe) {
    *message = hq::utf8ToUtf16(bytes);
    return true;
  }
  // The mark is two bytes, so an odd total means half a unit at the end; this also keeps bytes[i +
  // 1] in range below.
  if (bytes.size() % 2 != 0) {
    *error = "an UTF-16 message has an odd number of bytes";
    return false;
  }
  message->clear();
  // Low byte first: 3C 00 becomes 0x003C. A file holding just the mark gives an empty message.
  for (size_t i = 2; i < bytes.size(); i += 2)
    message->push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
  return true;
}

bool readMessageFile(const std::string& path, std::u16string* message, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  return decodeMessage(bytes.str(), message, error);
}

}  // namespace hqlbpeer

/*
 * Takes the first line of a file as a UTF-8 password, converts it to UTF-16 and treats an empty
 * result as a failure.
 */
#include "tools/bridge_client/password_file.h"

#include <string.h>

#include <fstream>

#include "platform/kernel/utf_text.h"

namespace bridgeclient {

bool readPasswordFile(const std::string& path, std::u16string* password, std::string* error) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) {
    *error = "cannot read the password file " + path;
    return false;
  }
  // getline removes only the LF, so a file with CRLF endings would otherwise leave a CR in the
  // password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *password = hq::utf8ToUtf16(line);
  explicit_bzero(line.data(), line.size());
  if (password->empty()) *error = "the password file " + path + " holds no password";
  return !password->empty();
}

}  // namespace bridgeclient

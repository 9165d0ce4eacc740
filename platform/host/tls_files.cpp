/*
 * Checks the certificate, then the key, and stops at the first problem, whose text is left in
 * *why; on success *why is empty.
 */
#include "platform/host/tls_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/readable_file.h"

namespace hq {

bool checkTlsFiles(const std::string& certFile, const std::string& keyFile, std::string* why) {
  *why = unreadableFileText("certificate", certFile);
  if (why->empty()) *why = unreadableFileText("key", keyFile);
  if (!why->empty()) return false;
  struct stat key {};
  if (::stat(keyFile.c_str(), &key) != 0) {
    *why = "the key " + keyFile + " cannot be read";
    return false;
  }
  if (!S_ISREG(key.st_mode)) {
    *why = "the key " + keyFile + " is not a regular file";
    return false;
  }
  // Only the bits for other users count: mode 0640 passes, 0644 is refused.
  if (key.st_mode & (S_IROTH | S_IWOTH)) {
    *why = "the key " + keyFile + " may be read or written by every user (chmod o-rw)";
    return false;
  }
  return true;
}

}  // namespace hq

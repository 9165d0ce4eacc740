/*
 * Replaces a file in one step: the text goes to a temporary file beside the target, is flushed to
 * disk and then renamed over it.
 */
#include "services/metaserver/repository/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hq::meta {
namespace {

// write() may take only part of the text, so the rest is offered again until none is left; a call
// interrupted by a signal is simply repeated.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(size_t(written));
  }
  return true;
}

}  // namespace

bool writePrivateFile(const std::string& path, std::string_view text, std::string* error) {
  // The temporary file sits beside the target, so that the rename stays within one file system.
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Flushed before the rename, so that a crash cannot leave the target's name on data that had not
  // reached the disk.
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  // Kept because close() may change errno, and a failed write or flush should be reported by its
  // own cause.
  const int savedErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(name.data(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(written && closed ? errno : savedErrno);
    ::unlink(name.data());
    return false;
  }
  return true;
}

}  // namespace hq::meta

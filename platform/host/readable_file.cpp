#include "platform/host/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hq {
namespace {

std::string systemReason(int error) {
  const char* name = strerrorname_np(error);
  return std::string(std::strerror(error)) + " (" + (name ? name : "?") + ")";
}

}  // namespace

std::string unreadableFileReason(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return systemReason(errno);
  struct stat status {};
  bool folder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  ::close(fd);
  return folder ? "it is a folder, not a file" : std::string();
}

std::string unreadableFileText(const char* what, const std::string& path) {
  std::string reason = unreadableFileReason(path);
  if (reason.empty()) return reason;
  return std::string("the ") + what + " " + path + " cannot be read: " + reason;
}

// Opened as the log writer opens it, so that a file it could not open stops the start instead
// of a log that goes to standard error unseen.
std::string unwritableLogText(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0640);
  if (fd < 0) return "the log file " + path + " cannot be opened: " + systemReason(errno);
  ::close(fd);
  return {};
}

}  // namespace hq

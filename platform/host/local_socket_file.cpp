#include "platform/host/local_socket_file.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace hq {
namespace {

bool addressOf(const std::string& path, sockaddr_un* address, std::string* error) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    *error = "the socket path must hold 1 to " + std::to_string(sizeof address->sun_path - 1) +
             " bytes: " + path;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A socket file nobody listens on any more is removed; a served one, or any other file, stays
// and stops the start.
bool clearStale(const std::string& path, const sockaddr_un& address, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = socketPathError("cannot look at", path);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    *error = path + " exists and is not a socket";
    return false;
  }
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) {
    *error = socketPathError("cannot make a socket to probe", path);
    return false;
  }
  int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int why = errno;
  ::close(probe);
  if (rc == 0 || why == EAGAIN) {
    *error = "another process serves the socket " + path;
    return false;
  }
  if (why != ECONNREFUSED) {
    errno = why;
    *error = socketPathError("cannot probe the socket", path);
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    *error = socketPathError("cannot remove the stale socket", path);
    return false;
  }
  return true;
}

}  // namespace

bool openLocalSocketFile(const std::string& path, mode_t mode, LocalSocketFile* made,
                         std::string* error) {
  sockaddr_un address;
  if (!addressOf(path, &address, error) || !clearStale(path, address, error)) return false;
  // Not blocking: a client that leaves between the readiness and the accept must not hold the
  // accepting thread, which the stop joins.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = socketPathError("cannot make the socket", path);
    return false;
  }
  // The file takes the socket's mode (less the umask) when bind makes it: it is never wider
  // than `mode`, not even for a moment. A umask that took bits of `mode` is undone after.
  if (::fchmod(fd, mode) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = socketPathError("cannot bind the socket", path);
    ::close(fd);
    return false;
  }
  struct stat st {};
  bool listening = ::lstat(path.c_str(), &st) == 0 && ::chmod(path.c_str(), mode) == 0 &&
                   ::listen(fd, SOMAXCONN) == 0;
  if (!listening || (st.st_mode & 0777 & ~mode) != 0) {
    *error =
        listening ? path + " was made reachable by others" : socketPathError("cannot listen on", path);
    ::unlink(path.c_str());
    ::close(fd);
    return false;
  }
  *made = LocalSocketFile{path, fd, st.st_dev, st.st_ino};
  return true;
}

void closeLocalSocketFile(LocalSocketFile* file) {
  if (file->fd < 0) return;
  ::close(file->fd);
  file->fd = -1;
  struct stat st {};
  if (::lstat(file->path.c_str(), &st) == 0 && st.st_dev == file->device &&
      st.st_ino == file->inode)
    ::unlink(file->path.c_str());
}

std::string socketPathError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace hq

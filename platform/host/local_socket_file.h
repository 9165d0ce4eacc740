// A listening local (AF_UNIX stream) socket made at a path, whose file is never wider than the
// mode asked for, not even for a moment; srvhatch's remote-call socket and the metadata server's
// socket are made this way.
#pragma once

#include <sys/types.h>

#include <string>

namespace hq {

struct LocalSocketFile {
  std::string path;
  int fd = -1;       // listening, non-blocking, close-on-exec
  dev_t device = 0;  // the file made, so that only that one is removed
  ino_t inode = 0;
};

// Binds and listens at `path` with the file mode `mode`. A socket left there by a process that is
// gone is replaced; false, with the reason, for any other file there, a socket someone serves, or
// a failure of the system.
bool openLocalSocketFile(const std::string& path, mode_t mode, LocalSocketFile* made,
                         std::string* error);
// Closes the socket and removes its file when the file is still the one made.
void closeLocalSocketFile(LocalSocketFile* file);

// "<what> <path>: <the text of errno>", for a failed system call on a socket path.
std::string socketPathError(const char* what, const std::string& path);

}  // namespace hq

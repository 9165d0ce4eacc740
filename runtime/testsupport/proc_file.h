// A file of /proc read whole, or nothing when its process ended meanwhile: a stream's buffer
// throws when the read fails with ESRCH, and any process may end between listing and reading.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace hq::testing {

inline std::string procFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t size;
  while ((size = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(size));
  close(fd);
  return text;
}

}  // namespace hq::testing

#include "platform/host/secret_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq {
namespace {

// A secret is a short line; more is a wrong file.
constexpr size_t kSecretMax = 4096;

void wipeBytes(void* bytes, size_t count) {
  // volatile: the stores must stay although the memory is not read again.
  auto* p = static_cast<volatile char*>(bytes);
  for (size_t i = 0; i < count; ++i) p[i] = 0;
}

bool toUtf16(std::string& line, std::u16string* secret, std::string* error) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  secret->reserve(line.size());  // no copy left behind by a reallocation
  bool ok = !line.empty() && fileio::appendUtf16FromUtf8(line, *secret);
  wipeBytes(line.data(), line.size());
  if (ok) return true;
  wipeSecret(*secret);
  *error = line.empty() ? "holds no secret on its first line" : "is not UTF-8 text";
  return false;
}

std::string refusal(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  if (info.st_uid != geteuid()) return "is not owned by the user srvhatch runs as";
  if (info.st_mode & (S_IRWXG | S_IRWXO))
    return "may be read or written by group or others (chmod 600 it)";
  return {};
}

}  // namespace

void wipeSecret(std::u16string& text) {
  wipeBytes(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

bool readSecretFile(const std::string& path, std::u16string* secret, std::string* error) {
  // The checks are made on the file that was opened, not on the name, which may change between.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *error = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !(*error = refusal(info)).empty()) {
    if (error->empty()) *error = "cannot be examined";
    close(fd);
    return false;
  }
  std::string line(kSecretMax, '\0');
  ssize_t count = read(fd, line.data(), line.size());
  close(fd);
  if (count < 0) {
    *error = std::string("cannot be read: ") + std::strerror(errno);
    wipeBytes(line.data(), line.size());
    return false;
  }
  size_t end = std::string::npos;
  for (size_t i = 0; i < size_t(count); ++i)
    if (line[i] == '\n') {
      end = i;
      break;
    }
  if (end == std::string::npos && size_t(count) == kSecretMax) {
    wipeBytes(line.data(), line.size());
    *error = "has a first line longer than a password";
    return false;
  }
  std::string first(line.data(), end == std::string::npos ? size_t(count) : end);
  wipeBytes(line.data(), line.size());
  return toUtf16(first, secret, error);
}

bool takeSecretFromEnvironment(const char* name, std::u16string* secret, std::string* error) {
  char* value = std::getenv(name);
  if (!value || !*value) return false;
  std::string copy(value);
  // The process's own environment block is readable from /proc by the user: clear it there too.
  wipeBytes(value, std::strlen(value));
  unsetenv(name);
  return toUtf16(copy, secret, error);
}

}  // namespace hq

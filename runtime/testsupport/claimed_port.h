// Ports a test claims for itself, from the pool the end-to-end harness draws from too
// (tests/e2e/srvhatch_test.py, free_ports). A port the system gives for a bind to port 0 comes
// from its range of local ports, which any outgoing connection of a test running beside this one
// may be given before the test binds it; so ports are drawn at random below that range, and each
// is marked in a folder every test of the run reads, so that none picks it between our check and
// its own bind. The folder, the range and the marks' life are the harness's, so C++ and Python
// tests share one pool.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

namespace hq::testing {
namespace claimed_port_detail {

constexpr int kLowest = 20000;
constexpr int kPastHighest = 32000;
constexpr time_t kMarkSeconds = 600;
// Far more draws than a run's tests could claim between them: running out means the pool is
// held by something else, which no retry mends.
constexpr int kDraws = 100000;

// Python's tempfile.gettempdir(), which names the harness's folder, and the user's own folder there
// (another user's folder is not ours to write).
inline std::string markFolder() {
  std::string base = "/tmp";
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const char* value = std::getenv(name);
    struct stat info{};
    if (value && *value && stat(value, &info) == 0 && S_ISDIR(info.st_mode)) {
      base = value;
      break;
    }
  }
  return base + "/hq-e2e-ports-" + std::to_string(getuid());
}

// A mark older than its life is left by a run that has ended, and is taken over.
inline bool mark(uint16_t port) {
  const std::string folder = markFolder();
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
  const std::string path = folder + "/" + std::to_string(port);
  struct stat info{};
  if (stat(path.c_str(), &info) == 0) {
    if (std::time(nullptr) - info.st_mtime < kMarkSeconds) return false;
    unlink(path.c_str());
  }
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// On every address, as a server binding the port may ask for it; without SO_REUSEADDR, so a port
// whose last connection still lingers is passed over too.
inline bool bindable(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

}  // namespace claimed_port_detail

// A port nothing was bound to a moment ago, claimed for ten minutes against the other tests of
// the run: one to serve on, or one to find nothing listening on.
inline uint16_t claimedPort() {
  namespace detail = claimed_port_detail;
  std::random_device random;
  std::uniform_int_distribution<int> draw(detail::kLowest, detail::kPastHighest - 1);
  for (int i = 0; i < detail::kDraws; ++i) {
    auto port = static_cast<uint16_t>(draw(random));
    if (detail::bindable(port) && detail::mark(port)) return port;
  }
  std::fprintf(stderr, "no port left to claim in %d-%d (marks in %s)\n", detail::kLowest,
               detail::kPastHighest - 1, detail::markFolder().c_str());
  std::abort();
}

}  // namespace hq::testing

// UUID throughput of the Server Hatcher's UUID port beside uuidd (Debian's uuid-runtime), both
// started here on private endpoints and both asked for random UUIDs:
//   - 1,000,000 UUIDs in as few requests as each allows (uuidd caps a bulk random request; the
//     hatcher serves one request of any count up to its bound),
//   - 10,000 requests of 16 UUIDs, one connection per request.
// Each benchmark reports UUIDs per second; the hatcher's also report their ratio to uuidd's
// (run uuidd's first: they are registered first). srvhatch is taken from beside this program.
//
// The cost of the default log level: 32 clients at once, each making requests of 16 UUIDs on a
// connection apiece, against a hatcher logging at info (two records per connection, to a file)
// and one at warn (none). Rounds alternate between the two, so that a busy machine weighs on both
// alike; the benchmark reports both rates and the info rate as a share of the warn rate.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBulkTotal = 1000000;
constexpr uint32_t kSmallRequests = 10000;
constexpr uint32_t kSmallCount = 16;
constexpr int kConcurrentClients = 32;
constexpr uint32_t kConcurrentRequests = 1000;  // per client
constexpr char kUuidd[] = "/usr/sbin/uuidd";
constexpr uint8_t kUuiddBulkRandom = 5;
constexpr uint32_t kUuiddBulkMost = 63;  // what uuidd's reply buffer holds

// A child process of the benchmark, ended when the benchmark ends.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0)
      throw std::runtime_error("cannot start " + argv[0]);
  }
  ~Child() {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  bool running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// Counts the reply's bytes up to the server's close. Only the count is checked, so neither side
// pays for the client keeping what it read.
bool readToEnd(int fd, uint64_t* size) {
  uint8_t buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return false;
    *size += uint64_t(n);
  }
}

int connectUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

int connectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

template <typename Ready>
void waitUntil(Child& child, Ready ready, const char* what) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    if (!child.running() || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(std::string(what) + " did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

fs::path privateDirectory() {
  std::string pattern = (fs::temp_directory_path() / "hq-uuid-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary directory");
  return pattern;
}

class Uuidd {
 public:
  Uuidd() : socket_((directory_ / "uuidd.sock").string()),
            child_({kUuidd, "-F", "-P", "-q", "-s", socket_}) {
    waitUntil(child_, [&] { return bulk(1) == 1; }, "uuidd");
  }
  ~Uuidd() { fs::remove_all(directory_); }

  // One bulk random request: a count word, then the UUIDs.
  uint32_t bulk(uint32_t count) {
    int fd = connectUnix(socket_);
    uint8_t request[5] = {kUuiddBulkRandom};
    int32_t n = static_cast<int32_t>(count);
    std::memcpy(request + 1, &n, 4);
    uint64_t reply = 0;
    bool ok = fd >= 0 && ::send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
              readToEnd(fd, &reply);
    if (fd >= 0) ::close(fd);
    return ok && reply >= 8 ? static_cast<uint32_t>((reply - 8) / 16) : 0;
  }

 private:
  fs::path directory_ = privateDirectory();
  std::string socket_;
  Child child_;
};

fs::path srvhatchPath() { return fs::read_symlink("/proc/self/exe").parent_path() / "srvhatch"; }

std::string hatcherConfig(uint16_t uuidPort, uint16_t operatorPort) {
  return "dn: zelHatcherCn=bench,ou=hatchers,dc=example,dc=org\n"
         "objectClass: zelHatcher\n"
         "zelHatcherCn: bench\n"
         "zelMachineDNSName: localhost\n"
         "zelLogicalName: WS\n"
         "zelOperatorPort: " + std::to_string(operatorPort) + "\n"
         "zelOperatorPassword:: YmVuY2gtb3BlcmF0b3I=\n"
         "zelUUIDPort: " + std::to_string(uuidPort) + "\n";
}

class Hatcher {
 public:
  explicit Hatcher(const std::string& logLevel = "warn")
      : port_(freePort()), config_(writeConfig(port_)),
        child_({srvhatchPath().string(), "--ldif", config_.string(), "--log-level", logLevel,
                "--log-file", (directory_ / "srvhatch.log").string()}) {
    waitUntil(child_, [&] {
      int fd = connectLoopback(port_);
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    }, "srvhatch");
  }
  ~Hatcher() { fs::remove_all(directory_); }

  uint32_t request(uint32_t count) {
    int fd = connectLoopback(port_);
    uint8_t request[7] = {0, 1, 0};  // a little-endian client, as this host is
    std::memcpy(request + 3, &count, 4);
    uint64_t reply = 0;
    bool ok = fd >= 0 && ::send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
              readToEnd(fd, &reply);
    if (fd >= 0) ::close(fd);
    return ok ? static_cast<uint32_t>(reply / 16) : 0;
  }

 private:
  fs::path writeConfig(uint16_t port) {
    fs::path path = directory_ / "hatcher.ldif";
    std::ofstream(path) << hatcherConfig(port, freePort());
    return path;
  }

  fs::path directory_ = privateDirectory();
  uint16_t port_;
  fs::path config_;
  Child child_;
};

// Started at first use and kept for the program's life; null (with the reason on stderr) when
// it cannot start.
template <typename Server>
Server* started() {
  static std::unique_ptr<Server> server = [] {
    try {
      return std::make_unique<Server>();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return std::unique_ptr<Server>();
    }
  }();
  return server.get();
}

// A hatcher per log level, started at first use and kept for the program's life.
Hatcher* hatcherAt(const std::string& logLevel) {
  static std::map<std::string, std::unique_ptr<Hatcher>> hatchers;
  auto& slot = hatchers[logLevel];
  if (!slot) {
    try {
      slot = std::make_unique<Hatcher>(logLevel);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  return slot.get();
}

double uuiddBulkRate = 0, uuiddSmallRate = 0;

// Runs one round per iteration; the rate is UUIDs per second of wall time.
template <typename Round>
double measure(benchmark::State& state, uint64_t perRound, Round round) {
  uint64_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint64_t got = round();
    if (got != perRound) state.SkipWithError("a reply was short");
    total += got;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double rate = seconds > 0 ? total / seconds : 0;
  state.counters["uuids_per_second"] = rate;
  return rate;
}

void setRatio(benchmark::State& state, double rate, double uuiddRate) {
  if (uuiddRate > 0) state.counters["ratio_to_uuidd"] = rate / uuiddRate;
}

void BM_UuiddBulkMillion(benchmark::State& state) {
  Uuidd* server = started<Uuidd>();
  if (!server) return state.SkipWithError("uuidd did not start");
  uuiddBulkRate = measure(state, kBulkTotal, [&] {
    uint64_t got = 0;
    for (uint32_t left = kBulkTotal; left > 0;) {
      uint32_t n = server->bulk(std::min(left, kUuiddBulkMost));
      if (n == 0) break;
      got += n;
      left -= n;
    }
    return got;
  });
}

void BM_HatcherBulkMillion(benchmark::State& state) {
  Hatcher* server = hatcherAt("warn");
  if (!server) return state.SkipWithError("srvhatch did not start");
  setRatio(state, measure(state, kBulkTotal, [&] { return uint64_t{server->request(kBulkTotal)}; }),
           uuiddBulkRate);
}

void BM_UuiddSmallRequests(benchmark::State& state) {
  Uuidd* server = started<Uuidd>();
  if (!server) return state.SkipWithError("uuidd did not start");
  uuiddSmallRate = measure(state, uint64_t{kSmallRequests} * kSmallCount, [&] {
    uint64_t got = 0;
    for (uint32_t i = 0; i < kSmallRequests; ++i) got += server->bulk(kSmallCount);
    return got;
  });
}

void BM_HatcherSmallRequests(benchmark::State& state) {
  Hatcher* server = hatcherAt("warn");
  if (!server) return state.SkipWithError("srvhatch did not start");
  setRatio(state, measure(state, uint64_t{kSmallRequests} * kSmallCount, [&] {
    uint64_t got = 0;
    for (uint32_t i = 0; i < kSmallRequests; ++i) got += server->request(kSmallCount);
    return got;
  }), uuiddSmallRate);
}

// Every client makes its requests one after another; the round ends when all are done.
uint64_t concurrentRound(Hatcher& server) {
  std::vector<uint64_t> got(kConcurrentClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kConcurrentClients; ++c)
    clients.emplace_back([&server, &got, c] {
      for (uint32_t i = 0; i < kConcurrentRequests; ++i) got[c] += server.request(kSmallCount);
    });
  for (std::thread& client : clients) client.join();
  uint64_t total = 0;
  for (uint64_t n : got) total += n;
  return total;
}

constexpr uint64_t kConcurrentRound = uint64_t{kConcurrentClients} * kConcurrentRequests * kSmallCount;

void BM_HatcherLogLevelCost(benchmark::State& state) {
  Hatcher* warn = hatcherAt("warn");
  Hatcher* info = hatcherAt("info");
  if (!warn || !info) return state.SkipWithError("srvhatch did not start");
  double seconds[2] = {0, 0};
  uint64_t total[2] = {0, 0};
  for (auto _ : state) {
    Hatcher* servers[2] = {warn, info};
    for (int level = 0; level < 2; ++level) {
      auto start = std::chrono::steady_clock::now();
      uint64_t got = concurrentRound(*servers[level]);
      seconds[level] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (got != kConcurrentRound) state.SkipWithError("a reply was short");
      total[level] += got;
    }
  }
  double warnRate = seconds[0] > 0 ? total[0] / seconds[0] : 0;
  double infoRate = seconds[1] > 0 ? total[1] / seconds[1] : 0;
  state.counters["warn_uuids_per_second"] = warnRate;
  state.counters["info_uuids_per_second"] = infoRate;
  if (warnRate > 0) state.counters["info_to_warn"] = infoRate / warnRate;
}

BENCHMARK(BM_UuiddBulkMillion)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HatcherBulkMillion)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UuiddSmallRequests)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HatcherSmallRequests)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HatcherLogLevelCost)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

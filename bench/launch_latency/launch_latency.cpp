// Spawn to ready: how long a plain launch takes from the call that starts hqserver until the
// client reads its greeting on the socket the server got as ZEL_SOCKET, through the hatcher's
// launch (shtcLaunch and the launch extension hqels; the server greets once it has connected
// back and taken its client over) against a bare posix_spawn of the same hqserver with the same
// kind of client socket (no Connect Back), in the same run, the two taking turns. Each
// launch's server is ended (its client closes) and reaped before the next, untimed.
//
//   build/<tree>/bin/bench_launch_latency [--count N] [--hqserver PATH]   (an optimised build)
//
// The last line reads
//   launch median X ms p99 Y ms; posix_spawn median A ms p99 B ms; ratio R
// where R is the launch median over the posix_spawn median.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/launch_latency/launch_half.h"
#include "bench/launch_latency/posix_spawn_half.h"
#include "bench/launch_latency/shtc_launch_half.h"
#include "bench/support/nearest_rank.h"
#include "examples/hqserver/testing/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using launchbench::LaunchHalf;

const char kUsage[] =
    "usage: bench_launch_latency [--count N] [--hqserver PATH]\n"
    "  --count N        launches of each kind (default 200)\n"
    "  --hqserver PATH  the server to launch (default: hqserver beside this program)\n";

struct Settings {
  int count = 200;
  std::string hqserver;
};

std::string besideThisProgram(const char* name) {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return name;
  std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + name;
}

bool parseSettings(int argc, char** argv, Settings* settings) {
  settings->hqserver = besideThisProgram("hqserver");
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--count") == 0) settings->count = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--hqserver") == 0) settings->hqserver = argv[i + 1];
    else return false;
  }
  return argc % 2 == 1 && settings->count > 0;
}

// A loopback TCP connection, as a client of a Bridge port has: {client end, server end}.
class LoopbackPairs {
 public:
  LoopbackPairs() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address_;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
      std::perror("loopback listener");
      std::exit(1);
    }
  }
  ~LoopbackPairs() { close(listener_); }

  bool make(int* client, int* server) {
    *client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(*client, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0) {
      close(*client);
      return false;
    }
    *server = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return *server >= 0;
  }

 private:
  int listener_;
  sockaddr_in address_{};
};

// One launch, spawn to ready, in milliseconds; negative when it failed (and said why).
double timeOneLaunch(LaunchHalf& half, LoopbackPairs& pairs) {
  int client, server;
  if (!pairs.make(&client, &server)) {
    std::perror("loopback connection");
    return -1;
  }
  std::string error, greeting;
  Clock::time_point begin = Clock::now();
  bool started = half.start(server, &error);
  close(server);
  bool greeted = started && hqserver::readLine(client, std::chrono::seconds(30), &greeting);
  double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  close(client);
  if (started && !greeted) error = "no greeting";
  else if (greeted && greeting.rfind("hqserver bench ", 0) != 0) error = "greeting " + greeting;
  bool ended = started && half.awaitEnd(&error);
  if (!error.empty() || !ended) {
    std::fprintf(stderr, "%s: %s\n", half.name(), error.c_str());
    return -1;
  }
  return elapsed;
}

using hqbench::Figures;

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parseSettings(argc, argv, &settings)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string error;
  std::vector<std::unique_ptr<LaunchHalf>> halves;
  halves.push_back(launchbench::makeShtcLaunchHalf(settings.hqserver, &error));
  if (!halves.back()) {
    std::fprintf(stderr, "launch: %s\n", error.c_str());
    return 1;
  }
  halves.push_back(launchbench::makePosixSpawnHalf(settings.hqserver));
  LoopbackPairs pairs;
  std::vector<std::vector<double>> samples(halves.size());
  for (auto& half : halves) {  // one untimed launch each: files in the page cache
    if (timeOneLaunch(*half, pairs) < 0) return 1;
  }
  for (int round = 0; round < settings.count; ++round) {
    for (size_t turn = 0; turn < halves.size(); ++turn) {
      size_t which = (turn + round) % halves.size();  // each goes first every other round
      double elapsed = timeOneLaunch(*halves[which], pairs);
      if (elapsed < 0) return 1;
      samples[which].push_back(elapsed);
    }
  }
  std::vector<Figures> results;
  for (size_t i = 0; i < halves.size(); ++i) {
    results.push_back(hqbench::figures(samples[i], 0.99));
    const Figures& f = results.back();
    std::printf("%s: %d launches, min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                halves[i]->name(), settings.count, f.min, f.median, f.upper, f.max);
  }
  std::printf("launch median %.3f ms p99 %.3f ms; posix_spawn median %.3f ms p99 %.3f ms; "
              "ratio %.2f\n",
              results[0].median, results[0].upper, results[1].median, results[1].upper,
              results[0].median / results[1].median);
  return 0;
}

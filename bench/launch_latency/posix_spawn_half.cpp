/*
 * Starts hqserver as a direct child of the bench process and later collects its exit status. The
 * object remembers one pid: a successful start overwrites it, and awaitEnd waits for that pid, so
 * each start needs its awaitEnd before the next.
 */
#include "bench/launch_latency/posix_spawn_half.h"

#include <sys/wait.h>

#include "examples/hqserver/testing/server_process.h"

namespace launchbench {

namespace {

class PosixSpawnHalf final : public LaunchHalf {
 public:
  explicit PosixSpawnHalf(std::string hqserver) : hqserver_(std::move(hqserver)) {}
  const char* name() const override { return "posix_spawn"; }

  bool start(int serverSocket, std::string* error) override {
    hqserver::SpawnedServer server;
    if (!hqserver::spawnServer(hqserver_, {"--kind", "bench"}, serverSocket, false, &server, error))
      return false;
    pid_ = server.pid;
    return true;
  }

  bool awaitEnd(std::string* error) override {
    int status = hqserver::waitEnded(pid_, std::chrono::seconds(30));
    // The -1 is tested first because it is no wait status for the macros to decode. A server
    // killed by a signal fails WIFEXITED, and an exit code other than 0 fails the launch too.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *error = "hqserver " + std::to_string(pid_) + " did not end cleanly";
      return false;
    }
    return true;
  }

 private:
  std::string hqserver_;
  pid_t pid_ = -1;
};

}  // namespace

std::unique_ptr<LaunchHalf> makePosixSpawnHalf(const std::string& hqserver) {
  return std::make_unique<PosixSpawnHalf>(hqserver);
}

}  // namespace launchbench

/*
 * Times launches through a hatcher that runs for the whole bench. The factory calls open once,
 * which starts the hatcher from a generated LDIF text and looks up its one server definition; each
 * start then launches that definition with the caller's socket, and awaitEnd waits for the
 * launched server to go.
 */
#include "bench/launch_latency/shtc_launch_half.h"

#include "hq/status.h"
#include "hq/log_level.h"
#include "runtime/testsupport/claimed_port.h"
#include "tests/e2e/launch/launch_hatcher.h"

namespace launchbench {

namespace {

class ShtcLaunchHalf final : public LaunchHalf {
 public:
  const char* name() const override { return "launch"; }

  bool open(const std::string& hqserver, std::string* error) {
    uint16_t bridgePort = hq::testing::claimedPort();
    // The command has the same --kind bench as the posix_spawn half, so both servers give the
    // greeting the bench checks for.
    std::string ldif = hq::launchtest::hatcherLdif(
        hq::testing::claimedPort(), {{"bench", bridgePort, hqserver + " --kind bench", ""}});
    if (!hatcher_.start(ldif, hq::LOG_INFO, error)) return false;
    def_ = hatcher_.server("bench");
    // Read before the first launch, so that awaitEnd has a count without any server of the bench
    // in it.
    running_ = hatcher_.state().serversRunning.load();
    if (!def_) *error = "the configuration has no server bench";
    return def_ != nullptr;
  }

  bool start(int serverSocket, std::string* error) override {
    hq::Status status = hatcher_.launch(def_, serverSocket);
    if (status != hq::HQ_OK) *error = "shtcLaunch failed:\n" + hatcher_.log();
    return status == hq::HQ_OK;
  }

  bool awaitEnd(std::string* error) override {
    if (hatcher_.awaitChildrenGone(running_, std::chrono::seconds(30))) return true;
    *error = "the launched server did not end:\n" + hatcher_.log();
    return false;
  }

 private:
  hq::launchtest::LaunchHatcher hatcher_;
  hq::ServerDef* def_ = nullptr;
  uint64_t running_ = 0;
};

}  // namespace

std::unique_ptr<LaunchHalf> makeShtcLaunchHalf(const std::string& hqserver, std::string* error) {
  auto half = std::make_unique<ShtcLaunchHalf>();
  // On failure the half is destroyed with its hatcher, while the reason stays in the caller's
  // string.
  if (!half->open(hqserver, error)) return nullptr;
  return half;
}

}  // namespace launchbench

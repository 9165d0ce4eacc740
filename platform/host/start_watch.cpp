/*
 * Runs a second thread beside the blocking start, from the constructor to the destructor, which
 * joins it. Each round waits up to kPollMs for a signal: SIGHUP reopens the log and the watch goes
 * on, while SIGTERM or SIGINT ends the whole process from this thread. Between signals, a start
 * that runs long is noted with what waitsOn_ holds at that moment.
 */
#include "platform/host/start_watch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/host/host_refusal.h"
#include "platform/host/log_reopen.h"
#include "platform/host/stop_signal.h"
#include "platform/kernel/kernel_factory.h"

namespace hq {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 200;
// The first note after this long, then one each kNoteEvery.
constexpr auto kFirstNote = std::chrono::seconds(5);
constexpr auto kNoteEvery = std::chrono::seconds(15);

// The signal's own default action: the process ends as killed by it, which is what a service
// manager and a shell expect of a stop that came before the service was up.
[[noreturn]] void endBy(int signal) {
  // The raise below ends the process without destructors or exit handlers, so pending log lines
  // must be written out first.
  flushLogWriters();
  ::signal(signal, SIG_DFL);
  // StopSignal left the signal blocked in this thread too; raised while blocked, it would only
  // stay pending and the _exit would be reached.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace

StartWatch::StartWatch(HostKernel* kernel, StopSignal& stop, const std::atomic<const char*>& waitsOn,
                       std::string source)
    : kernel_(kernel), stop_(stop), waitsOn_(waitsOn), source_(std::move(source)) {
  thread_ = std::thread([this] { run(); });
}

StartWatch::~StartWatch() {
  // The thread sees this after its current poll, so the join can take up to about kPollMs.
  done_.store(true);
  thread_.join();
}

void StartWatch::run() {
  const Clock::time_point start = Clock::now();
  Clock::time_point nextNote = start + kFirstNote;
  while (!done_.load()) {
    int signal = stop_.waitFor(kPollMs);
    if (signal == SIGHUP) reopenLog(kernel_);
    if (signal == SIGTERM || signal == SIGINT) {
      const char* on = waitsOn_.load();
      announceHosting("srvhatch", std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") + " during the start" +
                                      (on ? std::string(" (it waited for ") + on + ")" : "") +
                                      ": stopped before serving");
      endBy(signal);
    }
    if (Clock::now() < nextNote || done_.load()) continue;
    const char* on = waitsOn_.load();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    std::string what = !on ? "its own work" : std::string(on) == "the configuration source" ? source_ : on;
    announceHosting("srvhatch", "the start has waited " + std::to_string(seconds) + " s for " + what +
                                    "; SIGTERM or SIGINT stops it");
    // Counted from now, so a late round causes no burst: notes come at about 5, 20 and 35 s.
    nextNote = Clock::now() + kNoteEvery;
  }
}

std::string describeSource(const std::string& ldapUrl, const std::string& metadataAddress,
                           const std::string& ldif) {
  if (!ldapUrl.empty()) return "the LDAP directory " + ldapUrl;
  if (!metadataAddress.empty()) return "the metadata server " + metadataAddress;
  return "the configuration file " + ldif;
}

}  // namespace hq

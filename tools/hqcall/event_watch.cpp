#include "tools/hqcall/event_watch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/hqcall/event_lines.h"

namespace hqcall {

namespace {

using hq::transport::ClassProxy;
using hq::transport::RemoteConnection;

constexpr const char* kInterfaces[] = {"HatcherEvents", "LogEvents"};

// SIGUSR1 is how the connection's end and a failed write wake the waiting thread.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

void wake() { ::kill(::getpid(), SIGUSR1); }

// Writes the lines of events. Events go to the handler on the connection's reader thread, which
// also reads the answers of the subscriptions: it never waits for the subscriptions, it keeps
// early events until "subscribed" is out.
class LinePrinter {
 public:
  explicit LinePrinter(std::FILE* out) : out_(out) {}

  void event(std::string_view name, const std::vector<hq::wire::CallValue>& values) {
    std::string line = eventLine(name, values);
    std::lock_guard hold(mutex_);
    if (subscribed_) write(line);
    else early_.push_back(std::move(line));
  }

  void subscribed() {
    std::lock_guard hold(mutex_);
    subscribed_ = true;
    write("subscribed");
    for (const std::string& line : early_) write(line);
    early_.clear();
  }

  bool failed() const { return failed_.load(); }

 private:
  void write(const std::string& line) {
    if (failed_.load()) return;
    if (std::fprintf(out_, "%s\n", line.c_str()) < 0 || std::fflush(out_) != 0) {
      failed_.store(true);
      wake();
    }
  }

  std::FILE* out_;
  std::mutex mutex_;
  bool subscribed_ = false;
  std::vector<std::string> early_;
  std::atomic<bool> failed_{false};
};

}  // namespace

void holdStopSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

WatchEnd watchEvents(ClassProxy& proxy, RemoteConnection& connection, std::FILE* out,
                     hq::Status* why, std::string* what) {
  // Shared with the handlers, which the proxy keeps until it goes.
  auto printer = std::make_shared<LinePrinter>(out);
  for (const char* name : kInterfaces) {
    uint32_t cookie = 0;
    *why = proxy.advise(
        name,
        [printer](std::string_view event, const std::vector<hq::wire::CallValue>& values) {
          printer->event(event, values);
        },
        &cookie);
    if (*why != hq::HQ_OK) {
      *what = name;
      return WatchEnd::kRefused;
    }
  }
  printer->subscribed();
  connection.onEnd([](hq::Status) { wake(); });
  sigset_t set = stopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (signal != SIGUSR1) return WatchEnd::kStopped;
    if (printer->failed()) return WatchEnd::kOutputFailed;
    if ((*why = connection.ended()) != hq::HQ_OK) return WatchEnd::kLost;
  }
}

}  // namespace hqcall

/*
 * Tells a queue server when to stop, paces its reconnections and writes its log lines. The stop
 * state is a flag set by the signal handler and the parent's process id noted at the start;
 * keepServing combines the two, and the pauses poll it. Until rememberLauncher has run,
 * launcherEnded stays false.
 */
#include "examples/hqserver/queue_words.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "hq/mqi_error.h"

namespace hqserver {
namespace {

constexpr unsigned kFirstPauseMs = 200;
constexpr unsigned kLongestPauseMs = 5000;

// A handler may interrupt any code, so it does no more than set this flag, in a type that can be
// written from there.
volatile std::sig_atomic_t signalled = 0;
pid_t launcher = 0;

extern "C" void onStopSignal(int) { signalled = 1; }

}  // namespace

void catchStopSignals() {
  for (int signal : {SIGTERM, SIGINT}) {
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

bool stopSignalled() { return signalled != 0; }

void rememberLauncher() { launcher = getppid(); }

bool launcherEnded() { return launcher > 0 && getppid() != launcher; }

bool keepServing() { return !stopSignalled() && !launcherEnded(); }

void sayWhyServingStopped() {
  if (stopSignalled())
    say("stopped by a signal");
  else
    say("the hatcher that launched it (process " + std::to_string(launcher) + ") has ended: ending");
}

void say(const std::string& text) {
  std::string line = "hqserver: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string printable(const std::string& text) {
  std::string out = text.substr(0, 64);
  // Bytes above 0x7f are caught whether char is signed (below 0x20) or unsigned (above 0x7e).
  for (char& c : out)
    if (c < 0x20 || c > 0x7e) c = '?';
  return text.size() > 64 ? out + "..." : out;
}

std::string failure(const char* call, MQLONG compCode, MQLONG reason) {
  std::string text = std::string(call) + " failed: completion code " + std::to_string(compCode) +
                     ", reason " + std::to_string(reason);
  const char* words = hq::mqi::lastErrorText();
  if (words && *words) text += " (" + std::string(words) + ")";
  return text;
}

void pauseUnlessStopped(unsigned ms) {
  // Sleeps in steps of 50 ms so that a stop is noticed soon; 120 ms takes three steps, about 150
  // ms.
  for (unsigned waited = 0; waited < ms && keepServing(); waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Successive failures wait 200, 400, 800, 1600, 3200 and then 5000 ms. The caller keeps the value
// between calls and sets it to 0 to start over.
void pauseAfterFailure(unsigned* pauseMs) {
  *pauseMs = *pauseMs ? std::min(*pauseMs * 2, kLongestPauseMs) : kFirstPauseMs;
  say("connecting again in " + std::to_string(*pauseMs) + " ms");
  pauseUnlessStopped(*pauseMs);
}

}  // namespace hqserver

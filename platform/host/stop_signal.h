// SIGTERM and SIGINT as a request to stop, and SIGHUP as one to reopen the log file: blocked in
// every thread and read from a signalfd by the main loop, so no work ever runs in a signal
// handler (and SIGHUP no longer ends the process, as its default action would).
#pragma once

namespace hq {

class StopSignal {
 public:
  // Blocks the three signals for this thread and every thread started after it; call first.
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Waits until one of the signals arrives; returns its number.
  int wait();
  // As wait, for at most `milliseconds`; 0 when no signal came.
  int waitFor(int milliseconds);
  // Whether the signal wait returned last came from this process itself: a stop asked through
  // the runtime (a remote stop) or a failure that stops it, not an operator's kill.
  bool lastFromItself() const { return lastFromItself_; }

 private:
  int fd_ = -1;
  bool lastFromItself_ = false;
};

}  // namespace hq

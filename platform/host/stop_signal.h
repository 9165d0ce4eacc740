// SIGTERM and SIGINT as a request to stop: blocked in every thread and read from a signalfd by
// the main loop, so no work ever runs in a signal handler.
#pragma once

namespace hq {

class StopSignal {
 public:
  // Blocks the two signals for this thread and every thread started after it; call first.
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Waits until one of the signals arrives; returns its number.
  int wait();

 private:
  int fd_ = -1;
};

}  // namespace hq

/*
 * Puts lines from several threads in order under one mutex, which stays held while write_ runs.
 */
#include "tools/hqlbpeer/probe_output.h"

namespace hqlbpeer {

void ProbeOutput::call(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (answered_)
    write_(line);
  else
    held_.push_back(line);
}

void ProbeOutput::answer(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  write_(line);
  flushHeld();
}

void ProbeOutput::release() {
  std::lock_guard<std::mutex> hold(mutex_);
  flushHeld();
}

// The caller holds mutex_, so no new call can get in ahead of the held lines.
void ProbeOutput::flushHeld() {
  answered_ = true;
  for (const std::string& line : held_) write_(line);
  held_.clear();
}

}  // namespace hqlbpeer

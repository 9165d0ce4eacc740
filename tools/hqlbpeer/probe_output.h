// The probe's output as lines that a reader can find its way in: the answer of the probe's own
// call comes first, then the calls the hatcher made on the probe's LoadBalance object, in the
// order they came. A hatcher calls the probe while the probe's own call is still running (a join
// asks the caller's LoadBalanceID first), so those lines are held until the answer is written.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace hqlbpeer {

class ProbeOutput {
 public:
  explicit ProbeOutput(std::function<void(const std::string&)> write) : write_(std::move(write)) {}

  // A call the hatcher made on the probe: held until the answer, then written as it comes.
  void call(const std::string& line);
  // The answer of the probe's own call, then the calls held meanwhile.
  void answer(const std::string& line);
  // The probe's call ended without an answer (the connection failed): the held calls are
  // written, and later ones as they come.
  void release();

 private:
  void flushHeld();

  const std::function<void(const std::string&)> write_;
  std::mutex mutex_;
  bool answered_ = false;
  std::vector<std::string> held_;
};

}  // namespace hqlbpeer

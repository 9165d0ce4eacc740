// The start of the Server Hatcher as the operator sees it: a stop signal ends it within a moment
// whatever it waits for (an unanswering directory, silent peers), and a start that takes long
// says what it waits on.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace hq {

class HostKernel;
class StopSignal;

class StartWatch {
 public:
  // `waitsOn` is the state's note of what the start waits on (a literal or null); `source` names
  // the configuration source for the note "the configuration source".
  StartWatch(HostKernel* kernel, StopSignal& stop, const std::atomic<const char*>& waitsOn,
             std::string source);
  // Ends the watch once the start returned; a stop signal that comes after it is the main loop's.
  ~StartWatch();
  StartWatch(const StartWatch&) = delete;
  StartWatch& operator=(const StartWatch&) = delete;

 private:
  void run();

  HostKernel* kernel_;
  StopSignal& stop_;
  const std::atomic<const char*>& waitsOn_;
  std::string source_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// What the configuration source is, as the start's notes name it.
std::string describeSource(const std::string& ldapUrl, const std::string& metadataAddress,
                           const std::string& ldif);

}  // namespace hq

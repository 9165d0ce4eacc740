// Whether a thread of this process is asleep in the system: blocked on a lock, an event, a socket
// or a timed wait. A test that lets a waiting thread go first waits for this, so that the path
// under test is the one where the thread really waited.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace hq::testing {

// `thread` is the id gettid() gave on that thread.
inline bool threadSleeping(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
  size_t nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'S';
}

}  // namespace hq::testing

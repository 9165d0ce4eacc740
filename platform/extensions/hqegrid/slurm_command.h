// Running one Slurm command: an argument vector through posix_spawn (never a shell), an
// environment of the caller's making, output read while it runs, a bound on its time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace hq {

struct CommandResult {
  bool timedOut = false;  // stopped (SIGKILL) after the bound; the other fields mean nothing then
  int exitCode = -1;      // the exit code, or -1 when it ended by a signal
  std::string out;
  std::string err;
};

// The program (argv[0]) is looked up in this process's PATH. Null once the command ran to its
// end or was stopped (see result), else why it could not run. At most 1 MiB of each output is
// kept.
const char* runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                       uint32_t timeOutSeconds, CommandResult* result);
// The same within a bound in milliseconds.
const char* runCommandWithin(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                             std::chrono::milliseconds bound, CommandResult* result);

// The first line of a command's error output, for a message ("exit code N" when it wrote none).
std::string commandComplaint(const CommandResult& result);

}  // namespace hq

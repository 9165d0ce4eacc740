// Shell commands against the Slurm cluster a test runs beside (tests/e2e/slurm.py exports
// SLURM_CONF): the extension's own tests and the grid algorithm's end-to-end tests drive and read
// the cluster the same way.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace hq::testing {

// What the shell command printed; "" when it could not run.
inline std::string commandOutput(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  pclose(pipe);
  return text;
}

// Slurm's node names are ASCII, so widening is one unit per character.
inline std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Waits (a hang guard, not a speed requirement) until sinfo shows the node's idle CPUs.
inline bool idleCpus(const std::string& node, int cpus) {
  for (int i = 0; i < 600; ++i) {
    std::string out = commandOutput("sinfo -h -N -o '%N %C'");
    size_t line = out.find(node + " ");
    size_t slash = line == std::string::npos ? line : out.find('/', line);
    if (slash != std::string::npos && atoi(out.c_str() + slash + 1) == cpus) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Runs a job holding `cpus` CPUs of the node until it is cancelled.
inline void occupy(const std::string& node, int cpus) {
  commandOutput("sbatch --parsable --output=/dev/null --nodelist=" + node + " --ntasks=" +
                std::to_string(cpus) + " --wrap 'sleep 600'");
}

}  // namespace hq::testing

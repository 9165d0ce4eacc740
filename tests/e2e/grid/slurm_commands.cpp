/*
 * Runs the Slurm command line tools as child processes and turns what they print into job ids, job
 * fields and node states. Slurm queries and changes alike go through runCommand, which starts the
 * program without a shell, collects its standard output and waits for its exit. Draining and
 * resuming then poll sinfo until the node shows a wanted state, so true means the cluster has
 * taken up the change. Nothing is cached between calls.
 */
#include "tests/e2e/grid/slurm_commands.h"

#include "runtime/testsupport/proc_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace hq::gridtest {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kNodePatience{30000};  // a hang guard, never a speed requirement

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      // A signal may interrupt the read, which is then repeated; another error ends the reading
      // with the text gathered so far.
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// sinfo's state of the node, without its flag characters.
std::string nodeState(const std::string& node) {
  std::string out;
  runCommand({"sinfo", "-h", "-N", "-n", node, "-o", "%T"}, &out);
  // Strips the line end together with the flags, so "drained*\n" becomes "drained" and can be
  // compared whole.
  while (!out.empty() && (std::isspace(static_cast<unsigned char>(out.back())) ||
                          out.back() == '*' || out.back() == '~' || out.back() == '#'))
    out.pop_back();
  return out;
}

bool awaitNodeState(const std::string& node, const std::vector<std::string>& states) {
  auto deadline = std::chrono::steady_clock::now() + kNodePatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string state = nodeState(node);
    for (const std::string& wanted : states)
      if (state == wanted) return true;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return false;
}

}  // namespace

bool runCommand(const std::vector<std::string>& argv, std::string* output) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 1 survives the exec, while both original pipe ends are
  // close-on-exec and vanish from the child.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end must go before the reading starts: while it is open, readAll would
  // never see the end of the output.
  close(pipeEnds[1]);
  // Output is drained before waitpid, since a child that fills the pipe would block and never
  // exit.
  std::string text = spawned == 0 ? readAll(pipeEnds[0]) : "";
  close(pipeEnds[0]);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string slurmNode() { return environmentValue("HQ_TEST_SLURM_NODE"); }

std::vector<std::string> queuedJobs() {
  std::string out;
  runCommand({"squeue", "-h", "-o", "%i"}, &out);
  std::istringstream words(out);
  std::vector<std::string> jobs;
  for (std::string job; words >> job;) jobs.push_back(job);
  return jobs;
}

bool jobQueued(const std::string& jobId) {
  for (const std::string& job : queuedJobs())
    if (job == jobId) return true;
  return false;
}

std::map<std::string, std::string> jobFields(const std::string& jobId, std::string* line) {
  std::string out;
  std::map<std::string, std::string> fields;
  if (!runCommand({"scontrol", "show", "job", "-o", jobId}, &out)) return fields;
  if (line) *line = out;
  std::istringstream words(out);
  for (std::string word; words >> word;) {
    size_t eq = word.find('=');
    // Splits at the first '=', so "TRES=cpu=1" gives TRES the value "cpu=1". Words without '=' are
    // dropped, and a repeated name keeps its first value.
    if (eq != std::string::npos) fields.emplace(word.substr(0, eq), word.substr(eq + 1));
  }
  return fields;
}

bool drainNode(const std::string& node) {
  // A node with jobs still on it shows "draining", which suffices because it takes no new ones.
  return runCommand({"scontrol", "update", "NodeName=" + node, "State=DRAIN", "Reason=hqtest"},
                    nullptr) &&
         awaitNodeState(node, {"drained", "draining", "drain"});
}

bool resumeNode(const std::string& node) {
  return runCommand({"scontrol", "update", "NodeName=" + node, "State=RESUME"}, nullptr) &&
         awaitNodeState(node, {"idle", "mixed", "allocated"});
}

bool cancelJob(const std::string& jobId) { return runCommand({"scancel", jobId}, nullptr); }

std::string processListing() {
  std::string listing;
  DIR* dir = opendir("/proc");
  if (!dir) return listing;
  while (dirent* entry = readdir(dir)) {
    // Only the entries of /proc that start with a digit are processes.
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::string line = hq::testing::procFile(std::string("/proc/") + entry->d_name + "/cmdline");
    for (char& c : line)
      if (c == '\0') c = ' ';
    listing += line + "\n";
  }
  closedir(dir);
  return listing;
}

}  // namespace hq::gridtest

// The launch extension as production loads it (through a kernel, by name), and what the tests
// read of a real process in /proc.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hq/hqels.h"
#include "hq/identity_service.h"
#include "platform/host/identity_account.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::testing {

// What the exit callbacks saw, by child id.
struct ExitRecord {
  int calls = 0;
  uint64_t status = 0;
  bool afterStart = false;  // the process was already in the slot start writes
};

class ExitLog {
 public:
  static ExitLog& instance();
  static Status callback(ElsProcess* process);

  // The slot start writes its process into; the callback looks there.
  ElsProcess** slot(uint64_t childId);
  // Waits (up to 60 s) until `count` ends were reported; false when they did not come.
  bool waitFor(size_t count);
  ExitRecord record(uint64_t childId);
  size_t reported();
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, ExitRecord> records_;
  std::map<uint64_t, ElsProcess*> slots_;
  size_t reported_ = 0;
};

// An account of the system as the credential a launch takes; released at the end of the scope.
struct CredentialRelease {
  void operator()(SecurityCredential* credential) const {
    if (credential) credential->release();
  }
};
using Account = std::unique_ptr<AccountCredential, CredentialRelease>;
inline Account account(const char* user) { return Account(AccountCredential::find(user)); }

// A started process, ended and released at the end of the scope (also when an assertion ends
// the test), so that no test leaves a process behind.
struct ProcessRelease {
  void operator()(ElsProcess* process) const {
    if (!process) return;
    process->terminate(nullptr, 0);
    process->release();
  }
};
using Held = std::unique_ptr<ElsProcess, ProcessRelease>;

class ElsTest : public ::testing::Test {
 protected:
  // logFile empty: the log goes to standard error.
  explicit ElsTest(std::vector<std::string> options = {"LAUNCH.ALLOWROOT"}, std::string logFile = {});
  ~ElsTest() override;

  // A request for `command` with the next child id and the exit callback.
  ProcessStartRequest request(const char16_t* command);
  Status start(const ProcessStartRequest& request, ElsProcess** out = nullptr);

  KernelHandle kernel_;
  HqEls* els_ = nullptr;
  RecordingSink sink_;
  uint64_t nextChild_ = 1;
};

// /proc/PID/<name> split at NUL bytes.
std::vector<std::string> procList(pid_t pid, const char* name);
// The open descriptors of a process.
std::vector<int> openDescriptors(pid_t pid);
std::string descriptorTarget(pid_t pid, int fd);
// The value of a line of /proc/PID/status ("Uid", "Groups"), blanks collapsed.
std::string statusLine(pid_t pid, const char* field);
// The state letter of a process, or 0 when it is gone.
char processState(pid_t pid);
// Children of this process that are zombies.
std::vector<pid_t> zombieChildren();
// Waits (up to 10 s) until the process is gone or a zombie.
bool waitGone(pid_t pid);

}  // namespace hq::testing

// The process object of one started server: its pid and pidfd, its end as the reaper saw it, and
// the rules of its exit callback (once, after start returned, never after release).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>

#include "hq/hqels.h"

namespace hq {

class ElsProcessImpl final : public ElsProcess {
 public:
  // One reference for start's caller and one for the reaper. `account` is the name of the
  // account the process runs under.
  ElsProcessImpl(pid_t pid, int pidfd, uint64_t childId, ElsExitCallback callback,
                 std::u16string account);

  void release() override;
  const char16_t* identifierText(uint32_t* length) override;
  pid_t pid() override { return pid_; }
  uint64_t childId() override { return childId_; }
  Status terminate(StatusSink* sink, uint32_t reserved) override;
  Status exitStatus(uint64_t* status) override;
  const char16_t* accountName(uint32_t* length) override;

  // Kills `member`, the process itself or one of its process group, through a pidfd of its own;
  // HQ_E_PROCESS_NOT_CHILD for any other process.
  Status terminateMember(pid_t member, StatusSink* sink);

  // For the reaper.
  int pidfd() const { return pidfd_; }
  // Collects the ended process (it never stays a zombie) and closes the pidfd.
  void reap();
  // Once the process ended and start returned (whichever comes last), and only once: calls the
  // exit callback unless the object was released, then drops the reaper's reference.
  void reportEndIfDue();
  // Start returned; true when the process had already ended (its end is due now).
  bool markStarted();
  void unref();

 private:
  ~ElsProcessImpl();
  bool takeEnd(bool* deliver);

  const pid_t pid_;
  int pidfd_;
  const uint64_t childId_;
  const ElsExitCallback callback_;
  const std::u16string identifier_;
  const std::u16string account_;
  std::atomic<int> references_{2};
  std::mutex mutex_;  // the flags and status; held while the pid is signalled or reaped
  bool ended_ = false;
  bool started_ = false;
  bool released_ = false;
  bool reported_ = false;
  uint64_t status_ = 0;
};

}  // namespace hq

// Entry of libhqels.so: the launch extension object.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "hq/hqels.h"
#include "hq/kernel.h"
#include "hq/status_sink.h"
#include "platform/extensions/hqels/child_plan.h"
#include "platform/extensions/hqels/child_spawn.h"
#include "platform/extensions/hqels/els_process.h"
#include "platform/extensions/hqels/launch_identity.h"
#include "platform/extensions/hqels/reaper.h"
#include "runtime/frame/extension_object.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// Carries a launch from request to watched process: start picks the account, builds the plan,
// spawns the child and hands its process object to the reaper. reaper_ is the last member and so
// is destroyed first, joining its thread and logging leftover lines while the other members still
// exist.
class HqElsImpl final : public ExtensionObject<HqElsImpl, HqEls> {
 public:
  explicit HqElsImpl(HostKernel* kernel)
      : kernel_(kernel),
        launched_(kernel ? kernel->loggerService()->hqLoggerByName(u"Launched", 8) : nullptr) {}
  bool valid() const { return reaper_.valid(); }

  Status start(const ProcessStartRequest* request, uint32_t, StatusSink* sink,
               ElsProcess** out) override {
    if (!request || !out) return HQ_E_INVALID_ARG;
    *out = nullptr;
    // Owns the credential a fixed login was looked up as. plan.identity may point into it, so it
    // must live until the account name is read below.
    LaunchAccount account;
    if (Status status = chooseLaunchAccount(*request, *own_.identity(), rootAllowed(), sink, &account))
      return status;
    ChildPlan plan;
    plan.identity = account.switchTo;
    if (const char* why = buildChildPlan(*request, account.account, &plan)) {
      if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_COMMAND_TEXT, why);
      return HQ_E_COMMAND_TEXT;
    }
    SpawnedChild child;
    SpawnFailure failure = spawnChild(plan, &child);
    if (failure.error) {
      if (sink)
        hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_PROCESS_START, (plan.program + ": " + failure.step).c_str(),
                      std::strerror(failure.error));
      return HQ_E_PROCESS_START;
    }
    auto* process = new (std::nothrow)
        ElsProcessImpl(child.pid, child.pidfd, request->childId, request->exitCallback,
                       launchAccountName(plan.identity ? *plan.identity : *own_.identity()));
    if (!process) {
      // Nothing may run that nobody watches.
      kill(child.pid, SIGKILL);
      waitpid(child.pid, nullptr, 0);
      close(child.pidfd);
      close(child.errorOutput);
      return HQ_E_NOMEM;
    }
    // The reaper takes the descriptor over even when it cannot register it, so no path below
    // closes it.
    reaper_.relayErrors(child.errorOutput, launched_, child.pid, plan.program);
    if (!reaper_.watch(process)) {
      // watch has already dropped the reaper's reference. The kill must come first, because reap
      // waits for the end without a limit and closes the pidfd; release then drops the last
      // reference and the object deletes itself. No callback runs, as start reports the failure
      // itself.
      process->terminate(nullptr, 0);
      process->reap();
      process->release();
      return HQ_E_THREAD_CREATE;
    }
    *out = process;
    // From here on the exit callback may run on the reaper's thread, so *out is set before.
    reaper_.startReturned(process);
    return HQ_OK;
  }

  Status terminateById(ElsProcess* process, uint64_t pid, StatusSink* sink) override {
    // The upper bound keeps the cast to pid_t exact: 4294967297 would otherwise become 1.
    if (!process || pid == 0 || pid > uint64_t(INT32_MAX)) return HQ_E_INVALID_ARG;
    auto* own = static_cast<ElsProcessImpl*>(process);
    Status status = own->terminateMember(pid_t(pid), sink);
    if (status == HQ_E_PROCESS_NOT_CHILD && sink)
      hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_PROCESS_NOT_CHILD, uint32_t(pid), uint32_t(own->pid()));
    return status;
  }

 private:
  bool rootAllowed() {
    // Without a kernel the option cannot be read, and root stays refused.
    return kernel_ && kernel_->hqOptionIsSet(HQ_ELS_ALLOW_ROOT_OPTION, HQ_ELS_ALLOW_ROOT_OPTION_LENGTH);
  }

  HostKernel* kernel_;
  Logger* launched_;  // where the servers' standard error lines go
  OwnAccount own_;
  Reaper reaper_;
};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqels(hq::ExtContext* context) {
  auto* extension = new (std::nothrow) hq::HqElsImpl(context ? context->kernel : nullptr);
  if (extension && !extension->valid()) {
    if (context && context->sink) hq::hqSinkPostMsg(context->sink, hq::HQ_SEV_ERROR, hq::HQ_E_THREAD_CREATE);
    extension->destroy();
    return nullptr;
  }
  return extension;
}

/*
 * Picks the task a wait runs on and returns that task's status; the other overloads forward to the
 * HostTask one.
 */
#include "runtime/clock/wait.h"

#include "runtime/frame/module_frame.h"

namespace hq {

namespace {

// The thread's own task wins over the default one; a null kernel gives null, which hqWait answers
// with HQ_E_NO_TASK.
HostTask* taskOfThread(HostKernel* kernel) {
  if (!kernel) return nullptr;
  if (HostTask* current = kernel->hqTaskCurrent()) return current;
  return kernel->defaultTask();
}

}  // namespace

Status hqWait(HostTask* task, uint32_t count, HostEvent** events, void* extra, uint8_t flag,
              int32_t milliseconds) {
  if (!task) task = taskOfThread(hqKernel);
  if (!task) return HQ_E_NO_TASK;
  return task->hqTaskWait(count, events, extra, flag, milliseconds);
}

// The kernel table stands for "no task": the thread's task is asked of the module's kernel.
Status hqWait(HostKernel*, uint32_t count, HostEvent** events, void* extra, uint8_t flag,
              int32_t milliseconds) {
  return hqWait(static_cast<HostTask*>(nullptr), count, events, extra, flag, milliseconds);
}

Status hqWait(std::nullptr_t, uint32_t count, HostEvent** events, void* extra, uint8_t flag,
              int32_t milliseconds) {
  // Without the cast, nullptr would choose this same overload and recurse without end.
  return hqWait(static_cast<HostTask*>(nullptr), count, events, extra, flag, milliseconds);
}

}  // namespace hq

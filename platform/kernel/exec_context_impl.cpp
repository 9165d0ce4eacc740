#include <cstdint>
#include <new>

#include "platform/kernel/exec_contexts.h"
#include "platform/kernel/host_kernel_impl.h"
#include "platform/kernel/sink_post.h"

namespace hq {

namespace {

// The attachment record: the context, and the task made for this attachment (null when the
// thread had one already). The words hold the pointers' values; reading a word through a
// pointer type would break the aliasing rules the optimiser relies on.
ExecContext* contextOf(const ExecAttach* attach) {
  return reinterpret_cast<ExecContext*>(static_cast<uintptr_t>(attach->words[0]));
}
void setContext(ExecAttach* attach, ExecContext* context) {
  attach->words[0] = reinterpret_cast<uintptr_t>(context);
}
TaskImpl* ownTaskOf(const ExecAttach* attach) {
  return reinterpret_cast<TaskImpl*>(static_cast<uintptr_t>(attach->words[1]));
}
void setOwnTask(ExecAttach* attach, TaskImpl* task) {
  attach->words[1] = reinterpret_cast<uintptr_t>(task);
}

}  // namespace

void ExecContext::offerRunner(ExecRunner* runner) {
  ExecRunner* none = nullptr;
  if (runner) runner_.compare_exchange_strong(none, runner, std::memory_order_acq_rel);
}

ExecContext* ExecContexts::open(const char* name, ExecRunner* runner) {
  if (!name) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = contexts_.find(std::string_view(name));
  if (it == contexts_.end()) {
    auto made = std::unique_ptr<ExecContext>(new (std::nothrow) ExecContext(name));
    if (!made) return nullptr;
    it = contexts_.emplace(name, std::move(made)).first;
  }
  it->second->offerRunner(runner);
  return it->second.get();
}

HostTask* ExecContexts::attach(ExecAttach* attach, const char* name) {
  if (!attach) return nullptr;
  ExecContext* context = open(name, nullptr);
  return context ? this->attach(attach, context) : nullptr;
}

HostTask* ExecContexts::attach(ExecAttach* attach, ExecContext* context) {
  *attach = ExecAttach{};
  HostTask* task = tasks_.current();
  if (!task) {
    auto* own = new (std::nothrow) TaskImpl(hub_);
    if (!own) return nullptr;
    tasks_.add(own);
    setOwnTask(attach, own);
    task = own;
  }
  setContext(attach, context);
  context->attached_.fetch_add(1, std::memory_order_relaxed);
  return task;
}

void ExecContexts::detach(ExecAttach* attach) {
  if (!attach || !contextOf(attach)) return;
  contextOf(attach)->attached_.fetch_sub(1, std::memory_order_relaxed);
  if (TaskImpl* own = ownTaskOf(attach)) {
    tasks_.remove();
    delete own;
  }
  *attach = ExecAttach{};
}

ExecContext* KernelImpl::hqExecCtxOpen(const char* name, ExecRunner* runner) {
  return execContexts_.open(name, runner);
}

HostTask* KernelImpl::hqExecCtxAttach(ExecAttach* attach, StatusSink* sink, const char* name) {
  if (!attach || !name) {
    postToSink(sink, HQ_SEV_ERROR, HQ_E_INVALID_ARG);
    return nullptr;
  }
  HostTask* task = execContexts_.attach(attach, name);
  if (!task) postToSink(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
  return task;
}

void KernelImpl::hqExecCtxDetach(ExecAttach* attach) { execContexts_.detach(attach); }

// A request runs on the calling thread: a COM client's thread waits for its call anyway, and a
// hand-over to another thread would only add a switch and a lock to every call.
void KernelImpl::invokeCall(ExecContext* context, void* request, uint32_t* result, uint64_t,
                            uint64_t) {
  ExecRunner* runner = context ? context->runner() : nullptr;
  ExecAttach attach;
  if (!runner || !execContexts_.attach(&attach, context)) {
    *result = 0x8000FFFFu;
    return;
  }
  runner->runCall(request, result);
  execContexts_.detach(&attach);
}

}  // namespace hq

/*
 * Runs a routine on a new std::thread and reports its end through a shared flag rather than
 * through the std::thread itself. start hands run its own copy of the spec and a share of done_;
 * join waits on that flag, so it can time out and be repeated, and release joins or detaches the
 * std::thread before deleting the object.
 */
#include "platform/kernel/host_thread_impl.h"

#include <chrono>
#include <system_error>

#include "hq/host_event.h"

namespace hq {

ThreadImpl* ThreadImpl::start(const ThreadSpec& spec, WaitHub& hub, TaskRegistry& tasks,
                              std::string* reason) {
  auto* thread = new ThreadImpl();
  try {
    thread->thread_ = std::thread(run, spec, std::ref(hub), std::ref(tasks), thread->done_);
  } catch (const std::system_error& e) {
    if (reason) *reason = e.what();
    delete thread;
    return nullptr;
  }
  return thread;
}

void ThreadImpl::run(ThreadSpec spec, WaitHub& hub, TaskRegistry& tasks,
                     std::shared_ptr<Done> done) {
  TaskImpl task(hub);
  // Registered before the start event and removed before the end event, so whoever waits on either
  // finds the registry already up to date.
  tasks.add(&task);
  if (spec.startEvent) spec.startEvent->hqEventPost(0);
  if (spec.routine) spec.routine(spec.argument);
  tasks.remove();
  if (spec.endEvent) spec.endEvent->hqEventPost(0);
  {
    std::lock_guard lock(done->mutex);
    done->ended = true;
  }
  done->changed.notify_all();
}

void ThreadImpl::release() {
  // A thread that releases its own object cannot join itself; it finishes on its own.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else if (thread_.joinable())
    thread_.join();
  delete this;
}

Status ThreadImpl::join(int32_t milliseconds) {
  std::unique_lock lock(done_->mutex);
  auto ended = [&] { return done_->ended; };
  if (milliseconds < 0) {
    done_->changed.wait(lock, ended);
    return HQ_OK;
  }
  return done_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ended)
             ? HQ_OK
             : HQ_E_TIMEOUT;
}

}  // namespace hq

/*
 * Builds reference-counted sessions that keep only what differs between them: user name, caller,
 * lock and activity state. Host names, options, metadata and authorization are forwarded to the
 * process-wide runtime, so two sessions give the same answers there. create returns a session with
 * one use already counted. Calls are bracketed by noteActivityStart and noteActivityEnd, whose
 * balance busy() reports.
 */
#include "platform/rux/session.h"

#include <new>

#include "hq/kernel.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/serving/refusal_log.h"
#include "platform/rux/text_utf8.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"

namespace hq::rux {

Session* Session::create(const std::string& userName, bool keepsActivity, RuxCaller caller) {
  std::u16string user;
  // Converted before the lock is made, so a refused name leaves nothing to undo.
  if (!utf8ToUtf16(userName, &user)) return nullptr;
  // Without a kernel lock the runtime's operations, which are thread-safe themselves, run unlocked.
  LockAttrs attrs;
  HostLock* lock = hqKernel ? hqKernel->hqLockCreate(&attrs, nullptr, "ruxsession") : nullptr;
  auto* session = new (std::nothrow) Session(std::move(user), lock, keepsActivity, caller);
  // A session releases the lock in its destructor; with no session made, it has to be released
  // here.
  if (!session && lock) lock->release();
  return session;
}

Session::Session(std::u16string user, HostLock* lock, bool keepsActivity, RuxCaller caller)
    : user_(std::move(user)), caller_(caller), lock_(lock), keepsActivity_(keepsActivity) {
  if (keepsActivity_) activity_.logger = remoteCallLogger();
}

Session::~Session() {
  if (lock_) lock_->release();
}

void Session::addRef() { uses_.fetch_add(1, std::memory_order_relaxed); }

void Session::release() {
  // acq_rel makes the writes of threads that released earlier visible to the one that deletes.
  if (uses_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

RuxAuthorization* Session::authorization() { return &runtime().authorization; }

const char16_t* Session::userName(uint32_t* length) {
  *length = static_cast<uint32_t>(user_.size());
  return user_.data();
}

const char16_t* Session::repositoryId(uint32_t* length) { return runtime().metadata.repository(length); }

RuxMetadataObjects* Session::metadataObjects() { return runtime().metadata.objects(); }

void Session::noteActivityStart(uint32_t, uint64_t, uint64_t, StatusSink*) { busy_.fetch_add(1); }

// An end without a start leaves the count at 0.
void Session::noteActivityEnd() {
  uint32_t now = busy_.load();
  // A failed exchange reloads `now`, so the check for 0 runs again: of two ends racing at 1, one
  // stores 0 and the other stops.
  while (now && !busy_.compare_exchange_weak(now, now - 1)) {
  }
}

uint32_t Session::localHostNameCount() { return runtime().sessionSettings.hostNameCount(); }

const char16_t* Session::localHostName(uint32_t index, uint32_t* length) {
  return runtime().sessionSettings.hostName(index, length);
}

uint32_t Session::securityMode() { return runtime().sessionSettings.securityMode(); }

Status Session::addOptions(const char16_t* text, uint32_t length, uint32_t flags, StatusSink* sink) {
  Status status = runtime().sessionSettings.addOptions(text, length, flags);
  // The refusal goes to the sink as well as to the caller.
  if (status != HQ_OK) hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
  return status;
}

const char16_t* Session::option(const char16_t* name, uint32_t nameLength, uint32_t* length) {
  return runtime().sessionSettings.option(name, nameLength, length);
}

}  // namespace hq::rux

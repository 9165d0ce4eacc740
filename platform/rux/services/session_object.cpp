/*
 * Makes session references on the heap with one use counted for the caller, and deletes each on
 * its last release.
 */
#include "platform/rux/services/session_object.h"

#include <new>

namespace hq::rux {

SessionObject* SessionObject::make(const RuxUuid& sessionId) {
  return new (std::nothrow) SessionObject(sessionId);
}

Status SessionObject::addRef(CallCtx*, uint32_t* count) {
  uint32_t now = uses_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count) *count = now;
  return HQ_OK;
}

Status SessionObject::release(CallCtx*, uint32_t* count) {
  // fetch_sub gives the count before the call, hence the - 1. The acquire-release order makes the
  // other threads' earlier work on the object visible before the delete.
  uint32_t now = uses_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count) *count = now;
  if (now == 0) delete this;
  return HQ_OK;
}

}  // namespace hq::rux

// Who a launched server's process runs as: the account the launch extension started it under,
// which need not be the name the launch was asked for (a hatcher that is not root runs every
// server as itself).
#include "hatcher/config/pool_record.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/hqels.h"
#include "hq/text.h"

namespace hq {

const char16_t* shtcChildOwner(const ChildRec* child, uint64_t* length) {
  if (const char16_t* owner = child->processOwner.load(std::memory_order_acquire)) {
    *length = textLength(owner);
    return owner;
  }
  *length = child->userName ? child->userNameLength : 0;
  return child->userName;
}

bool shtcChildKeepOwner(MemPool* pool, ChildRec* child, ElsProcess* process) {
  uint32_t length = 0;
  const char16_t* account = process->accountName(&length);
  if (!account) return true;
  char16_t* copy = poolTextCopy(pool, account, length);
  if (!copy) return false;
  child->processOwner.store(copy, std::memory_order_release);
  return true;
}

}  // namespace hq

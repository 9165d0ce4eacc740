// Singly linked lists of the load-balancing model (candidate lists, the instance lists of
// clusters and peers): nodes from the processor's pool, values never owned by the list.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/status.h"

namespace hq {

// Appends a node holding value after *last, the list's last node (null: the list is empty and
// *first gets it), and makes it the last: a list that keeps its last node appends in constant
// time whatever its length. HQ_E_NOMEM when no node can be had; the list is then unchanged.
Status lbalgListAppend(LbProcessor* processor, void* value, LbListNode** first, LbListNode** last);

// The same for a list whose last node nobody keeps: found by walking the list.
Status lbalgListAppend(LbProcessor* processor, void* value, LbListNode** first);

// Takes the first node holding value out of the list and frees it, keeping *last the list's last
// node; a list without such a node is left alone.
void lbalgListRemove(LbProcessor* processor, void* value, LbListNode** first, LbListNode** last);

// Frees first and every node after it; the values are left alone.
void lbalgListFree(LbProcessor* processor, LbListNode* first);

// A list whose nodes come from one pool block taken when it is made: a list built under a lock
// allocates nothing there, and appends in constant time. Its nodes go with it.
class LbListBlock {
 public:
  LbListBlock(LbProcessor* processor, uint64_t capacity);
  ~LbListBlock();
  LbListBlock(const LbListBlock&) = delete;
  LbListBlock& operator=(const LbListBlock&) = delete;

  // HQ_E_NOMEM when the block could not be had.
  Status status() const { return nodes_ || !capacity_ ? HQ_OK : HQ_E_NOMEM; }
  // Appends a node holding value; HQ_E_NOMEM once the block is used up (the list is unchanged).
  Status append(void* value);
  // Empty again, its nodes ready for another list.
  void clear() { used_ = 0; }
  LbListNode* first() const { return used_ ? nodes_ : nullptr; }

 private:
  LbProcessor* processor_;
  uint64_t capacity_;
  uint64_t used_ = 0;
  LbListNode* nodes_;
};

// 1 when a node's instance (LbConnInst value) has instance's id, compared without case.
uint8_t lbalgListContainsName(const LbConnInst* instance, const LbListNode* first);

}  // namespace hq

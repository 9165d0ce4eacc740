/*
 * Builds and edits singly linked lists in two ways: with nodes allocated one by one, or with nodes
 * laid out in order in a single block. The free functions work through the caller's first and last
 * pointers, which must describe the same list. A block's nodes are not separate allocations, so
 * they must not be handed to lbalgListRemove or lbalgListFree.
 */
#include "balancer/algsupport/data/lb_lists.h"

#include "runtime/unicode/case_map.h"

namespace hq {

Status lbalgListAppend(LbProcessor* processor, void* value, LbListNode** first, LbListNode** last) {
  auto* node = static_cast<LbListNode*>(processor->pool->hqPoolAlloc(sizeof(LbListNode), HQ_POOL_ZERO));
  if (!node) return HQ_E_NOMEM;
  node->value = value;
  (*last ? (*last)->next : *first) = node;
  *last = node;
  return HQ_OK;
}

Status lbalgListAppend(LbProcessor* processor, void* value, LbListNode** first) {
  LbListNode* last = *first;
  while (last && last->next) last = last->next;
  return lbalgListAppend(processor, value, first, &last);
}

void lbalgListRemove(LbProcessor* processor, void* value, LbListNode** first, LbListNode** last) {
  LbListNode* before = nullptr;
  // The link is the pointer that leads to the current node, so removing the first node needs no
  // special case.
  for (LbListNode** link = first; *link; before = *link, link = &(*link)->next) {
    LbListNode* node = *link;
    if (node->value != value) continue;
    *link = node->next;
    // With one node left, before is null and both ends of the list become null.
    if (*last == node) *last = before;
    processor->pool->hqPoolFree(node);
    return;
  }
}

namespace {

LbListNode* nodesOf(LbProcessor* processor, uint64_t capacity) {
  // Refuses a capacity whose byte size would overflow the multiplication below.
  if (!capacity || capacity > UINT64_MAX / sizeof(LbListNode)) return nullptr;
  return static_cast<LbListNode*>(processor->pool->hqPoolAlloc(sizeof(LbListNode) * capacity, 0));
}

}  // namespace

LbListBlock::LbListBlock(LbProcessor* processor, uint64_t capacity)
    : processor_(processor), capacity_(capacity), nodes_(nodesOf(processor, capacity)) {}

LbListBlock::~LbListBlock() {
  if (nodes_) processor_->pool->hqPoolFree(nodes_);
}

Status LbListBlock::append(void* value) {
  if (used_ >= capacity_ || !nodes_) return HQ_E_NOMEM;
  LbListNode* node = nodes_ + used_;
  *node = LbListNode{value, nullptr};
  // Nodes are used in block order, so the previous list node is the one just before in memory.
  if (used_) node[-1].next = node;
  ++used_;
  return HQ_OK;
}

void lbalgListFree(LbProcessor* processor, LbListNode* first) {
  while (first) {
    // Read before the free, after which the node must not be touched.
    LbListNode* next = first->next;
    processor->pool->hqPoolFree(first);
    first = next;
  }
}

uint8_t lbalgListContainsName(const LbConnInst* instance, const LbListNode* first) {
  const RuxString* id = instance->id;
  if (!id) return 0;
  for (const LbListNode* node = first; node; node = node->next) {
    const auto* other = static_cast<const LbConnInst*>(node->value);
    if (other && other->id && hqStrEqualNoCase16(other->id->text(), other->id->units(), id->text(), id->units())) return 1;
  }
  return 0;
}

}  // namespace hq

// Singly linked lists of the load-balancing model (candidate lists, the instance lists of
// clusters and peers): nodes from the processor's pool, values never owned by the list.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/status.h"

namespace hq {

// Appends a node holding value at the end; an empty list (*first null) gets it as its first.
// HQ_E_NOMEM when no node can be had; the list is then unchanged.
Status lbalgListAppend(LbProcessor* processor, void* value, LbListNode** first);

// Frees first and every node after it; the values are left alone.
void lbalgListFree(LbProcessor* processor, LbListNode* first);

// 1 when a node's instance (LbConnInst value) has instance's id, compared without case.
uint8_t lbalgListContainsName(const LbConnInst* instance, const LbListNode* first);

}  // namespace hq

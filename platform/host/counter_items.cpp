/*
 * Describes the launched-server counters of a HatcherState as statistics items. One constant table
 * holds the names, description identifiers and counter members, and hostCounterItemsFill copies it
 * into state->counterItems row by row.
 */
#include "platform/host/counter_items.h"

#include "hatcher/core/hatcher_state.h"

namespace hq {
namespace {

struct CounterRow {
  const char16_t* name;
  uint64_t nameLength;
  Status descriptionId;
  std::atomic<uint64_t> HatcherState::*counter;
};

// nameLength counts UTF-16 units without the terminating zero: "SRVHATCH." is 9 and
// "ServersRunning" 14, hence 23.
constexpr CounterRow kCounters[] = {
    {u"SRVHATCH.ServersRunning", 23, HQ_ITEM_SERVERS_RUNNING, &HatcherState::serversRunning},
    {u"SRVHATCH.ServersLaunched", 24, HQ_ITEM_SERVERS_LAUNCHED, &HatcherState::serversLaunched},
    {u"SRVHATCH.ServersFailed", 22, HQ_ITEM_SERVERS_FAILED, &HatcherState::serversFailed},
    {u"SRVHATCH.AbandonedRunning", 25, HQ_ITEM_ABANDONED_RUNNING, &HatcherState::abandonedRunning},
    {u"SRVHATCH.AbandonedTotal", 23, HQ_ITEM_ABANDONED_TOTAL, &HatcherState::abandonedTotal},
};
// The fill loop uses the row number as index into counterItems, so the sizes must agree.
static_assert(sizeof kCounters / sizeof kCounters[0] == sizeof HatcherState::counterItems / sizeof(StatisticsItem));
// The statistics service reads a counter cell as a plain 64-bit word.
static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && std::atomic<uint64_t>::is_always_lock_free);

}  // namespace

void hostCounterItemsFill(HatcherState* state) {
  for (size_t i = 0; i < sizeof kCounters / sizeof kCounters[0]; ++i) {
    const CounterRow& row = kCounters[i];
    StatisticsItem& item = state->counterItems[i];
    item = StatisticsItem{};
    item.name = const_cast<char16_t*>(row.name);
    item.nameLength = row.nameLength;
    item.descriptionId = row.descriptionId;
    item.kind = HQ_ITEM_COUNT;
    item.flagA = HQ_ITEM_FLAG_COUNTER_CELL;
    // Points at the live counter, so the state must not move or go while the item is in use.
    item.value = &(state->*row.counter);
  }
}

}  // namespace hq

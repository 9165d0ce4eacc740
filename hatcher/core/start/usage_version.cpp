/*
 * Publishes a configuration's usage version as a text statistics item. Defining it formats the
 * number into a buffer, points the item's cell at that buffer and then registers the item if that
 * has not been done; clearing only sets the cell to null. Buffer, cell and item belong to the
 * hatcher's state, so they outlast the configuration a refresh replaces.
 */
#include "hatcher/core/start/usage_version.h"

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/statistics_items.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqruxpeb.h"

namespace hq {
namespace {

constexpr uint32_t kUsageVersionItemFloor = 1000000;
constexpr uint32_t kUsageVersionUnits = 12;
static_assert(sizeof(HatcherState::usageVersionDigits) == kUsageVersionUnits * sizeof(char16_t));

char16_t kItemName[] = u"SRVHATCH.UsageVersion";
// Counts the characters without the terminating null: 8 + 1 + 12.
constexpr uint64_t kItemNameLength = 21;

// Readers load the cell and copy the text it points at; the digits are written before the
// pointer becomes visible.
void publish(HatcherState* state, char16_t* text) {
  __atomic_store_n(&state->usageVersionText, text, __ATOMIC_RELEASE);
}

// A set name marks the item as registered. Refusal wipes the item again, so a later definition
// retries, and resets the result code so the load does not see an error.
void registerItem(HatcherState* state, CallCtx* context) {
  StatisticsItem& item = state->usageVersionItem;
  if (item.name || !state->statistics) return;
  item = StatisticsItem{};
  item.name = kItemName;
  item.nameLength = kItemNameLength;
  item.descriptionId = SHTC_ITEM_USAGE_VERSION;
  item.kind = SHTC_ITEM_TEXT;
  item.value = &state->usageVersionText;
  Status status = state->statistics->addItem(state->compRef, context, SHTC_CATEGORY_INFORMATION,
                                             SHTC_CATEGORY_INFORMATION_LENGTH, &item);
  if (status == HQ_OK) return;
  item = StatisticsItem{};
  context->resultCode = HQ_OK;
}

}  // namespace

Status shtcUsageVersionDefine(HatcherConfig* config, CallCtx* context) {
  HatcherState* state = config->hatcher;
  auto* runtime = static_cast<ServerRuntime*>(state->serverRuntime);
  ServerNumberConverter* converter = runtime ? runtime->numberConverter() : nullptr;
  if (!converter || config->usageVersion < kUsageVersionItemFloor) return HQ_OK;
  Status status = converter->format(config->usageVersion, state->usageVersionDigits, kUsageVersionUnits,
                                    HQ_NUMBER_DECIMAL, nullptr);
  if (status != HQ_OK) return status;
  publish(state, state->usageVersionDigits);
  registerItem(state, context);
  return HQ_OK;
}

void shtcUsageVersionClear(HatcherState* state) { publish(state, nullptr); }

}  // namespace hq

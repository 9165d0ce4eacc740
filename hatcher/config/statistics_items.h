// Statistics items of the ServerHatcher component: the process-wide total item and the eleven
// items of every logical server, registered with the Rux runtime's statistics service.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct HatcherConfig;
struct HatcherState;
struct LogicalServerDef;

// Category names.
inline constexpr char16_t SHTC_CATEGORY_INFORMATION[] = u"Information";
inline constexpr uint32_t SHTC_CATEGORY_INFORMATION_LENGTH = 11;
inline constexpr char16_t SHTC_CATEGORY_COUNTERS[] = u"Counters";
inline constexpr uint32_t SHTC_CATEGORY_COUNTERS_LENGTH = 8;

// Defines and registers the total item once and every item of the configuration's logical
// servers that is not defined yet; a second call adds only what appeared since.
Status shtcCountersAddLogicalServer(HatcherConfig* config, CallCtx* context);

// Removes the logical server's items from the component (binding a call context only when one is
// registered), frees their names to the state's pool and clears its counter cell. The binder's
// status when no context can be made; nothing is released then.
Status shtcCountersRemoveLogicalServer(HatcherState* state, LogicalServerDef* logicalServer);

}  // namespace hq

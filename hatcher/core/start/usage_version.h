// The item "SRVHATCH.UsageVersion": the usage version of the hatcher's own definition, published
// while a configuration that gives one (1,000,000 or more) is current.
#pragma once

#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct HatcherConfig;
struct HatcherState;

// Formats the configuration's usage version into the item's text and, the first time, defines the
// item and registers it under "Information". A registration the runtime refuses leaves the load
// going (the context's result code is reset); the item is then tried again by the next load.
Status shtcUsageVersionDefine(HatcherConfig* config, CallCtx* context);

// Withdraws the text from the item's cell; the item itself stays for the next configuration.
void shtcUsageVersionClear(HatcherState* state);

}  // namespace hq

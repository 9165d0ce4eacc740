// The method skeleton of the ServerHatcher class: the engine's skeleton over the class's 48 slots,
// with the class's own additions: a caller the gate refuses is written at WARN on the class
// logger, and the traces mask identities while the configuration asks for it.
#pragma once

#include <array>

#include "hatcher/class/class_slots.h"
#include "hatcher/class/method_loggers.h"
#include "hatcher/class/slot_implementations.h"

namespace hq {

// One call of `slot` on the component behind `ref`. `args` holds one cell per parameter.
Status shtcSkeleton(const ShtcLoggers& loggers, const std::array<ShtcImplementation, 48>& impl,
                    uint32_t slot, CompRef* ref, CallCtx* ctx, ArgCell* args);

// Fetches the class's loggers for shtcClassSlots(); until then every call answers 2.
Status shtcClassSlotsStart(LoggerService* service);

// The loggers shtcClassSlotsStart fetched (all null before).
const ShtcLoggers& shtcClassLoggers();

}  // namespace hq

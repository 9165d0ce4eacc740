// The method skeleton shared by the 48 slots of the ServerHatcher class: the authorization gate
// of administrative slots, the slot's loggers in the call context, the ARM start and stop records,
// the CALL and RETURN traces, the class metadata, the component lock and the implementation.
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

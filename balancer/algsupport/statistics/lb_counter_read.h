// Counter items of another process read through its ServerInformation: UseCategory("Counters"),
// then FilteredList.GetAttribute(name, "value") for each name, each call bounded by timeoutMs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hq/call_ctx.h"
#include "hq/rux_remote.h"
#include "hq/status.h"

namespace hq {

inline constexpr RuxUuid kLbServerInformationIid =
    ruxUuidFromText("C417A083-3C57-48CB-A506-778C2BBF33EE");
// Method descriptor indexes (hatcher/class/server_hatcher_desc.h, hq/rux_runtime_classes.h).
inline constexpr uint16_t LB_SERVER_INFORMATION_USE_CATEGORY = 4;
inline constexpr uint16_t LB_FILTERED_LIST_GET_ATTRIBUTE = 6;
// GetAttribute's plain answer for a list without the item.
inline constexpr Status LB_FILTERED_LIST_NO_ITEM = 1;

// The value texts of the `count` items `names` into `values`: LB_FILTERED_LIST_NO_ITEM when the
// list lacks one of them, HQ_E_PEER_CALL_FAILED for an answer that is no single value, else the
// calls' statuses.
Status lbalgReadCounters(CallCtx* ctx, RuxRemoteInterface* info, const std::u16string* names,
                         size_t count, uint32_t timeoutMs, std::u16string* values);

// A counter's value text as a number: decimal digits only, at most `most`.
bool lbalgDecimalText(const std::u16string& text, uint64_t most, uint64_t* value);

}  // namespace hq

// What an information category holds for one component: the items the component registered with
// the statistics service under that category, and the runtime's own items ("Rux.ServerState" in
// "Information": the hosting server's state word as "running", "paused", "pausing" or
// "stopping", while a hosting program lent its state; "Rux.Calls" and "Rux.CallTime" in
// "Counters": the component's counted calls that have ended, and the seconds they ran in all).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"
#include "platform/rux/item_value.h"
#include "platform/rux/services/category_filter.h"

namespace hq::rux {

inline constexpr std::u16string_view kCategoryInformation = u"Information";
inline constexpr std::u16string_view kCategoryCounters = u"Counters";
inline constexpr std::u16string_view kCategoryProperties = u"Properties";
inline constexpr std::u16string_view kServerStateItem = u"Rux.ServerState";
inline constexpr std::u16string_view kCallsItem = u"Rux.Calls";
inline constexpr std::u16string_view kCallTimeItem = u"Rux.CallTime";

bool knownCategory(std::u16string_view category);

// The names `filter` admits among the items of `category` now, ordered by name.
Status listCategoryItems(CompRef* owner, CallCtx* ctx, std::u16string_view category,
                         const CategoryFilter& filter, std::vector<std::u16string>* names);

// One item read now; HQ_E_RUX_ITEM_NOT_FOUND when the category holds none of that name (any
// more).
Status readCategoryItem(CompRef* owner, CallCtx* ctx, std::u16string_view category,
                        std::u16string_view name, ItemValue* out);

}  // namespace hq::rux

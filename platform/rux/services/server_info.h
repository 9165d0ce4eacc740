// The runtime's generic information about the hosting server: whether the caller administers it,
// its information categories, and a category opened as a FilteredList.
#pragma once

#include "hq/rux_server_services.h"

namespace hq::rux {

class ServerInfo final : public RuxServerInfoOps {
 public:
  Status isAdministrator(CompRef* ref, CallCtx* ctx, uint8_t* retval) override;
  Status listCategories(CompRef* ref, CallCtx* ctx, RuxArray** retval) override;
  // The category is named without regard to case. The list holds a use of `ref`, so the items
  // stay readable for as long as the list lives (an item its owner removes is left out).
  Status useCategory(CompRef* ref, CallCtx* ctx, RuxString* category, RuxString* filter,
                     int32_t one, int32_t zero, RuxInterface** retval) override;
};

}  // namespace hq::rux

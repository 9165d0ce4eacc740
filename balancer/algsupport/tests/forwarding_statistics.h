// The runtime's own statistics service behind a double: every entry goes to `real` unless the
// test's double answers it itself.
#pragma once

#include "hq/rux_statistics.h"
#include "platform/rux/statistics_service.h"

namespace hq::testing {

// Base for test doubles of the statistics interface: a double derives from it and overrides just
// the entries it wants to watch or fail. The rest run on one real service held by value, so items
// and category locks stay in the same place whichever entries are overridden.
class ForwardingStatistics : public RuxStatistics {
 public:
  Status addItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t length, StatisticsItem* item) override {
    return real.addItem(ref, ctx, category, length, item);
  }
  Status addItems(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t length, uint32_t count,
                  StatisticsItem* first) override {
    return real.addItems(ref, ctx, category, length, count, first);
  }
  Status lockCategory(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t length) override {
    return real.lockCategory(ref, ctx, category, length);
  }
  void unlockCategory(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t length) override {
    real.unlockCategory(ref, ctx, category, length);
  }
  Status removeItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t length, const char16_t* name,
                    uint64_t nameLength) override {
    return real.removeItem(ref, ctx, category, length, name, nameLength);
  }

  // Public, so a test can reach the real service past its double's overrides.
  rux::StatisticsService real;

 protected:
  // Protected, so outside code can neither declare this class on its own nor delete a double
  // through it.
  ~ForwardingStatistics() = default;
};

}  // namespace hq::testing

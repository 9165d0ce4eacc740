// A class object that makes no component and answers no interface: what a test derives from for
// a class whose references it makes by hand, or whose calls or event advises it plays.
#pragma once

#include "hq/rux.h"

namespace hq::testing {

class PlainClassObject : public RuxClassObject {
 public:
  Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
  Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status finalRelease(CallCtx*, CompRef*) override { return HQ_OK; }
  Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    return HQ_E_RUX_NO_INTERFACE;
  }
};

}  // namespace hq::testing

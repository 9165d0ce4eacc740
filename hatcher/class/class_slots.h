// Where a call of the ServerHatcher class goes once an in-process interface entry has named its
// method: one dispatch over the 48 method slots, with one argument cell per parameter.
#pragma once

#include <cstdint>

#include "hq/rux.h"
#include "hq/rux_arg.h"
#include "hq/rux_class_desc.h"

namespace hq {

class ShtcSlots {
 public:
  // Runs `slot` on the component behind `ref`. The context already names `descriptor`.
  virtual Status dispatch(CompRef* ref, CallCtx* ctx, uint32_t slot,
                          const RuxMethodDescriptor* descriptor, ArgCell* args) = 0;

 protected:
  ~ShtcSlots() = default;
};

// The class's own dispatch: every slot through its method skeleton.
ShtcSlots* shtcClassSlots();

}  // namespace hq

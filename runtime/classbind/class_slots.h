// Where a call of a described class goes once an invoke stub or an in-process entry has named its
// method: one dispatch over the class's method slots, with one argument cell per parameter.
#pragma once

#include <cstdint>

#include "hq/rux.h"
#include "hq/rux_arg.h"
#include "hq/rux_class_desc.h"

namespace hq {

class RuxClassSlots {
 public:
  // Runs `slot` on the component behind `ref`. The context already names `descriptor`.
  virtual Status dispatch(CompRef* ref, CallCtx* ctx, uint32_t slot,
                          const RuxMethodDescriptor* descriptor, ArgCell* args) = 0;

 protected:
  ~RuxClassSlots() = default;
};

}  // namespace hq

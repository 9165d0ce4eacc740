// The class's dispatch as a test sees it: every call is kept with the component, slot and
// descriptor it came with, the descriptor the call context named meanwhile, the component's use
// count then, and a copy of its argument cells (and where they were); it answers `answer`.
#pragma once

#include <cstdint>
#include <vector>

#include "hatcher/class/class_slots.h"
#include "hatcher/class/server_hatcher_desc.h"

namespace hq::testing {

struct Dispatched {
  CompRef* ref;
  uint32_t slot;
  const RuxMethodDescriptor* descriptor;
  const RuxMethodDescriptor* named;
  uint64_t uses;
  std::vector<ArgCell> args;
  const ArgCell* where;
};

class RecordingSlots final : public ShtcSlots {
 public:
  Status dispatch(CompRef* ref, CallCtx* ctx, uint32_t slot, const RuxMethodDescriptor* descriptor,
                  ArgCell* args) override {
    size_t count = kServerHatcherClass.methods[slot].paramCount();
    calls.push_back({ref, slot, descriptor, ctx->methodDescriptor, ref->useCount.load(),
                     std::vector<ArgCell>(args, args + count), args});
    return answer;
  }
  std::vector<Dispatched> calls;
  Status answer = HQ_OK;
};

}  // namespace hq::testing

// hqserver's administered object as the Rux runtime serves it: a class whose description is
// kAdministeredServerClass and whose every slot is answered by the runtime's generic server
// services through the call's context, the way any Rux server forwards those methods.
#pragma once

#include "examples/hqserver/administered_desc.h"
#include "hq/rux.h"

namespace hqserver {

class AdministeredClass final : public hq::RuxClassObject {
 public:
  hq::Status init(hq::CompRef* ref, hq::CallCtx* ctx, void* initRecord) override;
  // hqserver makes its one component itself (HostedRuntime).
  hq::Status classNew(hq::CallCtx* ctx, hq::CompRef** out) override;
  hq::Status finalRelease(hq::CallCtx* ctx, hq::CompRef* ref) override;
  // Its interfaces reach callers only over the registration session, never as in-process
  // references.
  hq::Status queryInterface(hq::CompRef* ref, hq::CallCtx* ctx, const hq::RuxUuid* iid,
                            hq::RuxInterface** out) override;
  const hq::RuxClassDesc& description() const override { return kAdministeredServerClass; }
  void invoke(size_t slot, hq::CallRecord* record, hq::CallCtx* ctx) override;
};

}  // namespace hqserver

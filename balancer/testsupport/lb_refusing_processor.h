// A processor record whose entries all refuse (HQ_E_NOT_SUPPORTED) and whose version is 7.1.1:
// what a test or fuzz target derives from when it needs the record, or plays a few entries only.
#pragma once

#include "balancer/processor/lb_processor.h"

namespace hq::testing {

// Supplies an implementation for the processor's entries, so that a derived test record can be
// instantiated and overrides just what its test plays. The refusing entries return without writing
// their out parameters, so a caller has to check the status before it reads a result. The version
// queries succeed instead, and the entries without a status do nothing.
class LbRefusingProcessor : public LbProcessor {
 public:
  // Writes through all three pointers unchecked, so none of them may be null.
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = 7;
    *release = 1;
    *modification = 1;
    return HQ_OK;
  }
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return getVersion(version, release, modification);
  }
  // The record is owned by whoever declared it, for instance as a fixture member, so there is
  // nothing to free here.
  void destroy() override {}
  Status lbProcessorStart(StatusSink*, const LbStartConfig*, uint32_t, LogicalServerDef**) override {
    return HQ_E_NOT_SUPPORTED;
  }
  // There is no status to refuse with, so this passes silently; the refusal shows at
  // lbProcessorStop.
  void lbProcessorBeginStop(StatusSink*) override {}
  Status lbProcessorStop(StatusSink*) override { return HQ_E_NOT_SUPPORTED; }
  Status lbProcessorAddCluster(StatusSink*, LogicalServerDef*) override { return HQ_E_NOT_SUPPORTED; }
  Status addLoadBalancer(CallCtx*, const RuxString*, RuxInterface*) override { return HQ_E_NOT_SUPPORTED; }
  Status ping(CallCtx*, const RuxString*) override { return HQ_E_NOT_SUPPORTED; }
  Status serverChanged(CallCtx*, const RuxString*) override { return HQ_E_NOT_SUPPORTED; }
  Status htcStartServer(CallCtx*, const RuxString*, uint8_t*, RuxUuid*) override { return HQ_E_NOT_SUPPORTED; }
  Status getResponseTime(CallCtx*, const RuxString*, double*) override { return HQ_E_NOT_SUPPORTED; }
  Status getRedirectInstance(CallCtx*, const RuxString*, RuxArray*, RuxString**, RuxString**, int32_t*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status getListenPort(CallCtx*, const RuxString*, int32_t*) override { return HQ_E_NOT_SUPPORTED; }
  Status getRedirectInstanceByResource(CallCtx*, const RuxString*, const RuxString*, RuxArray*, RuxString**,
                                       RuxString**, int32_t*) override {
    return HQ_E_NOT_SUPPORTED;
  }
};

}  // namespace hq::testing

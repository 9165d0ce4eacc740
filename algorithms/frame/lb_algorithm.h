// The balancing algorithm as the processor sees it: one object per cluster, made by the entry of
// an algorithm module (hqpickrecent, hqpickoldest, hqpickaffine, hqpickgrid, hqpickqueue) and kept
// in the cluster. Its slots are virtual methods in slot order; a slot a module does not implement
// keeps the default here, which does what an empty slot means to the processor.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/extension.h"
#include "hq/status.h"

namespace hq {

class Logger;
struct LbRequestParams;
struct TypedOption;

// LbAlgorithmFlags.
inline constexpr uint32_t LBALG_SERVER_DATA = 0x80000000u;
inline constexpr uint32_t LBALG_PRESTART = 0x40000000u;
inline constexpr uint32_t LBALG_POLLING = 0x20000000u;
inline constexpr uint32_t LBALG_ALIAS_DATA = 0x10000000u;
inline constexpr uint32_t LBALG_GRID = 0x08000000u;
inline constexpr uint32_t LBALG_CHOOSE_BY_REQUEST = 0x04000000u;
inline constexpr uint32_t LBALG_PROCESS_CHOICE = 0x02000000u;
inline constexpr uint32_t LBALG_LAUNCH_BLOCKED = 0x01000000u;

// The default allocators: a zero-filled base record from the pool of the algorithm's processor.
LbCluster* lbDefaultClusterAlloc(LbAlgorithm* algorithm);
LbServer* lbDefaultServerAlloc(LbAlgorithm* algorithm);
LbEndpoint* lbDefaultEndpointAlloc(LbAlgorithm* algorithm);
LbConnInst* lbDefaultConnInstAlloc(LbAlgorithm* algorithm);

class LbAlgorithm : public ExtModuleHeader {
 public:
  // Interface version 7, 1, 1 in every module; the API version is 1, 0, 0 unless a module says.
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = 7;
    *release = 1;
    *modification = 1;
    return HQ_OK;
  }
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = apiVersion[0];
    *release = apiVersion[1];
    *modification = apiVersion[2];
    return HQ_OK;
  }
  // Frees the object to the processor's pool. Algorithms hold plain values only, so there is no
  // destructor to run.
  void destroy() override { processor->pool->hqPoolFree(this); }

  // The slots. data: the opcode's data record (a peer message value or a server data record).
  virtual Status notify(LbCluster* /*cluster*/, LbConnInst* /*instance*/, uint32_t /*code*/,
                        const void* /*data*/) {
    return HQ_OK;
  }
  virtual LbCluster* allocCluster(CallCtx* /*ctx*/, StatusSink* /*sink*/, TypedOptionGroup* /*object*/) {
    return lbDefaultClusterAlloc(this);
  }
  // LB_S_PROPERTY_SKIPPED clears the logical server's usable flag; another failure ends the load.
  virtual Status setClusterProperty(CallCtx* /*ctx*/, const TypedOption* /*property*/,
                                    LbCluster* /*cluster*/) {
    return HQ_OK;
  }
  virtual LbEndpoint* allocEndpoint() { return lbDefaultEndpointAlloc(this); }
  virtual Status setEndpointProperty(const TypedOption* /*property*/, LbEndpoint* /*endpoint*/) {
    return HQ_OK;
  }
  virtual LbConnInst* allocConnInst() { return lbDefaultConnInstAlloc(this); }
  // Runs before an instance is freed.
  virtual Status releaseConnInst(LbConnInst* /*instance*/) { return HQ_OK; }
  // *text null: the message gets no Data body.
  virtual Status formatServerData(CallCtx* /*ctx*/, const void* /*data*/, RuxString** text) {
    *text = nullptr;
    return HQ_OK;
  }
  // Not 0: the cluster is refused (LB_E_ALGORITHM_REFUSED).
  virtual Status checkLoaded() { return HQ_OK; }
  virtual Status formatInstanceData(CallCtx* /*ctx*/, LbConnInst* /*instance*/, RuxString** text) {
    *text = nullptr;
    return HQ_OK;
  }
  virtual Status clusterTeardown(CallCtx* /*ctx*/, LbCluster* /*cluster*/) { return HQ_OK; }
  // candidates: a list of LbConnInst values.
  virtual Status chooseConnInst(LbCluster* /*cluster*/, LbListNode* /*candidates*/, LbConnInst** chosen) {
    *chosen = nullptr;
    return LB_E_NO_CHOOSER;
  }
  virtual LbServer* allocServer() { return lbDefaultServerAlloc(this); }
  // LB_S_PROPERTY_SKIPPED marks the server and its logical server unusable and the construction
  // goes on; another failure ends the server's construction.
  virtual Status setServerProperty(CallCtx* /*ctx*/, const TypedOption* /*property*/, LbServer* /*server*/) {
    return HQ_OK;
  }
  // Not 0: the cluster is dropped.
  virtual Status clusterStart(LbCluster* /*cluster*/) { return HQ_OK; }
  virtual Status recountCapacity(LbCluster* /*cluster*/) { return HQ_OK; }
  // Null: HQ_E_NOMEM for the caller. Called only with LBALG_ALIAS_DATA.
  virtual LbAliasData* allocAliasData(LbMachine* /*machine*/) { return nullptr; }
  virtual Status chooseConnInstByRequest(LbCluster* /*cluster*/, const LbRequestParams* /*request*/,
                                         LbListNode* /*candidates*/, LbConnInst** chosen) {
    *chosen = nullptr;
    return LB_E_NO_CHOOSER;
  }

  uint32_t flags = 0;
  LbProcessor* processor = nullptr;
  const char16_t* name = nullptr;  // the display name, e.g. "Most Recently Used"
  uint64_t nameLength = 0;
  uint8_t algorithmTag[4] = {};
  uint64_t apiVersion[3] = {1, 0, 0};  // what getApiVersion reports
  Logger* logger = nullptr;

 protected:
  ~LbAlgorithm() = default;
};

}  // namespace hq

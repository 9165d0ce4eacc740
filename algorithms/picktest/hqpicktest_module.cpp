// Entry of the module hqpicktest and its recording slots.
#include "algorithms/frame/lb_algorithm_module.h"
#include "algorithms/picktest/lb_pick_test.h"
#include "hq/kernel.h"
#include "runtime/options/typed_option.h"

namespace hq {

// Answers each algorithm slot from a script that a test supplies, and logs the call. The module
// entry makes the algorithm, looks the script up by its named value and attaches it; from then on
// the slots go through record, which logs first and then returns the scripted status. Allocation
// slots turn a failing status into null, and the two choosing slots take the first candidate once
// the status is HQ_OK. The script is shared by the algorithms made while it is set and is not
// owned here, so it has to outlive them.
class LbPickTest : public LbAlgorithm {
 public:
  Status notify(LbCluster* cluster, LbConnInst* instance, uint32_t code, const void* data) override;
  LbCluster* allocCluster(CallCtx* ctx, StatusSink* sink, TypedOptionGroup* object) override;
  Status setClusterProperty(CallCtx* ctx, const TypedOption* property, LbCluster* cluster) override;
  LbEndpoint* allocEndpoint() override;
  Status setEndpointProperty(const TypedOption* property, LbEndpoint* endpoint) override;
  LbConnInst* allocConnInst() override;
  Status releaseConnInst(LbConnInst* instance) override;
  Status formatServerData(CallCtx* ctx, const void* data, RuxString** text) override;
  Status checkLoaded() override;
  Status formatInstanceData(CallCtx* ctx, LbConnInst* instance, RuxString** text) override;
  Status clusterTeardown(CallCtx* ctx, LbCluster* cluster) override;
  // The first candidate; LB_E_NO_HOST_FOR_REQUEST for an empty list.
  Status chooseConnInst(LbCluster* cluster, LbListNode* candidates, LbConnInst** chosen) override;
  LbServer* allocServer() override;
  Status setServerProperty(CallCtx* ctx, const TypedOption* property, LbServer* server) override;
  Status clusterStart(LbCluster* cluster) override;
  Status recountCapacity(LbCluster* cluster) override;
  LbAliasData* allocAliasData(LbMachine* machine) override;
  Status chooseConnInstByRequest(LbCluster* cluster, const LbRequestParams* request, LbListNode* candidates,
                                 LbConnInst** chosen) override;

  // The script the entry found, or null: nothing is recorded and every slot succeeds.
  LbPickTestScript* script = nullptr;

 private:
  Status record(LbPickTestSlot slot, const void* on, uint32_t code);
};

namespace {

// The module's own flags are 0; further ones come from the script, in the entry.
constexpr LbAlgorithmModule kModule{
    u"Recording Test", {'T', 'E', 'S', 'T'}, 0, u"Rux.LoadBalancing.Algorithm.Test", {1, 0, 0}};

uint32_t slotIndex(LbPickTestSlot slot) { return static_cast<uint32_t>(slot); }

LbPickTestScript* scriptOf(ExtContext* context) {
  // The named value holds a pointer to the script, so the pointer itself is the buffer and its
  // size is what is passed in.
  LbPickTestScript* script = nullptr;
  uint64_t size = sizeof script;
  // The length is counted in char16_t units without the terminator: the name's 17 characters take
  // 36 bytes, and 36 / 2 - 1 = 17.
  Status status = context->kernel->hqNamedValueGet(LB_PICKTEST_SCRIPT, sizeof LB_PICKTEST_SCRIPT / 2 - 1,
                                                   HQ_NV_POINTER, &script, &size);
  // A lookup that fails for whatever reason counts as no script, which leaves the algorithm usable
  // but unrecorded.
  return status == HQ_OK ? script : nullptr;
}

// A zero-filled record of the algorithm's own type, or null when the script says the slot fails.
template <typename T>
T* allocMarked(LbPickTest* algorithm, Status result) {
  // Callers record before they get here, so an allocation scripted to fail is still in the log.
  // The memory comes from the processor's pool, so processor must be set by then.
  return result == HQ_OK ? lbPoolNew<T>(algorithm->processor->pool) : nullptr;
}

}  // namespace

// The call is logged before the answer is read, so calls scripted to fail are logged too. Once the
// log is full the call is only counted, but the scripted status is still returned.
Status LbPickTest::record(LbPickTestSlot slot, const void* on, uint32_t code) {
  if (!script) return HQ_OK;
  script->log.record({slot, on, code});
  return script->results[slotIndex(slot)];
}

Status LbPickTest::notify(LbCluster* cluster, LbConnInst* instance, uint32_t code, const void*) {
  // Logs the instance when there is one, else the cluster. The cast gives both branches the common
  // type const void*, as the two record types do not convert to each other.
  return record(LbPickTestSlot::notify, instance ? static_cast<const void*>(instance) : cluster, code);
}

LbCluster* LbPickTest::allocCluster(CallCtx*, StatusSink*, TypedOptionGroup*) {
  // Nothing exists yet that the call could be about, so the logged record is null.
  Status result = record(LbPickTestSlot::allocCluster, nullptr, 0);
  return allocMarked<LbPickTestCluster>(this, result);
}

Status LbPickTest::setClusterProperty(CallCtx*, const TypedOption* property, LbCluster* cluster) {
  // The code logged is the property's id; a null property is logged as 0.
  return record(LbPickTestSlot::setClusterProperty, cluster, property ? property->id : 0);
}

LbEndpoint* LbPickTest::allocEndpoint() {
  return allocMarked<LbPickTestEndpoint>(this, record(LbPickTestSlot::allocEndpoint, nullptr, 0));
}

Status LbPickTest::setEndpointProperty(const TypedOption* property, LbEndpoint* endpoint) {
  return record(LbPickTestSlot::setEndpointProperty, endpoint, property ? property->id : 0);
}

LbConnInst* LbPickTest::allocConnInst() {
  return allocMarked<LbPickTestConnInst>(this, record(LbPickTestSlot::allocConnInst, nullptr, 0));
}

Status LbPickTest::releaseConnInst(LbConnInst* instance) {
  return record(LbPickTestSlot::releaseConnInst, instance, 0);
}

// The text is cleared before the call is recorded, so the caller gets a null text even when the
// scripted status is HQ_OK.
Status LbPickTest::formatServerData(CallCtx*, const void* data, RuxString** text) {
  *text = nullptr;
  return record(LbPickTestSlot::formatServerData, data, 0);
}

Status LbPickTest::checkLoaded() { return record(LbPickTestSlot::checkLoaded, nullptr, 0); }

Status LbPickTest::formatInstanceData(CallCtx*, LbConnInst* instance, RuxString** text) {
  *text = nullptr;
  return record(LbPickTestSlot::formatInstanceData, instance, 0);
}

Status LbPickTest::clusterTeardown(CallCtx*, LbCluster* cluster) {
  return record(LbPickTestSlot::clusterTeardown, cluster, 0);
}

Status LbPickTest::chooseConnInst(LbCluster* cluster, LbListNode* candidates, LbConnInst** chosen) {
  *chosen = nullptr;
  Status result = record(LbPickTestSlot::chooseConnInst, cluster, 0);
  // A scripted failure wins over an empty list: LB_E_NO_HOST_FOR_REQUEST is returned only if the
  // script, or its absence, gave HQ_OK. Either way chosen stays null.
  if (result != HQ_OK) return result;
  if (!candidates) return LB_E_NO_HOST_FOR_REQUEST;
  *chosen = static_cast<LbConnInst*>(candidates->value);
  return HQ_OK;
}

LbServer* LbPickTest::allocServer() {
  return allocMarked<LbPickTestServer>(this, record(LbPickTestSlot::allocServer, nullptr, 0));
}

Status LbPickTest::setServerProperty(CallCtx*, const TypedOption* property, LbServer* server) {
  return record(LbPickTestSlot::setServerProperty, server, property ? property->id : 0);
}

Status LbPickTest::clusterStart(LbCluster* cluster) {
  return record(LbPickTestSlot::clusterStart, cluster, 0);
}

Status LbPickTest::recountCapacity(LbCluster* cluster) {
  return record(LbPickTestSlot::recountCapacity, cluster, 0);
}

LbAliasData* LbPickTest::allocAliasData(LbMachine* machine) {
  // Unlike the other allocation slots, this one has a record to log: the machine the data is for.
  Status result = record(LbPickTestSlot::allocAliasData, machine, 0);
  LbPickTestAliasData* data = allocMarked<LbPickTestAliasData>(this, result);
  if (!data) return nullptr;
  for (int i = 0; i < 4; ++i) data->algorithmTag[i] = algorithmTag[i];
  // destroy finds the pool through this pointer, so it must be set before the data is handed out.
  data->algorithm = this;
  data->destroy = [](LbAliasData* self) {
    // Deletes as the derived type, the one the pool allocated. The algorithm and its processor
    // must still exist when this runs.
    lbPoolDelete(self->algorithm->processor->pool, static_cast<LbPickTestAliasData*>(self));
  };
  return data;
}

// Ignores the request and chooses as chooseConnInst does, but records under its own slot, so a
// test can tell which of the two was called and script them apart.
Status LbPickTest::chooseConnInstByRequest(LbCluster* cluster, const LbRequestParams*, LbListNode* candidates,
                                           LbConnInst** chosen) {
  *chosen = nullptr;
  Status result = record(LbPickTestSlot::chooseConnInstByRequest, cluster, 0);
  if (result != HQ_OK) return result;
  if (!candidates) return LB_E_NO_HOST_FOR_REQUEST;
  *chosen = static_cast<LbConnInst*>(candidates->value);
  return HQ_OK;
}

}  // namespace hq

// The script is attached only after lbalgModuleEntry returns, so a slot called before that would
// answer HQ_OK and leave no record. A null algorithm is passed on without looking for the script.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqpicktest(hq::ExtContext* context) {
  hq::LbPickTest* algorithm = hq::lbalgModuleEntry<hq::LbPickTest>(context, hq::kModule);
  if (!algorithm) return nullptr;
  hq::LbPickTestScript* script = hq::scriptOf(context);
  if (!script) return algorithm;
  algorithm->script = script;
  // ORed in, so the script can add flags but not clear those already set.
  algorithm->flags |= script->flags;
  // fetch_add returns the count before the addition, so entries running at once get different
  // places. The first algorithm goes to made[0]; a ninth gets 8 and is counted but not kept, so
  // madeCount can exceed the array's size.
  uint32_t at = script->madeCount.fetch_add(1);
  if (at < 8) script->made[at] = algorithm;
  return algorithm;
}

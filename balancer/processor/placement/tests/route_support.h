// What the tests of the choice or launch of an instance play: the cluster's algorithm, the core's
// launch, and this hatcher's own LoadBalance entries (the reconnect port).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/processor/lb_processor.h"
#include "balancer/processor/placement/tests/text_of.h"
#include "balancer/testsupport/lb_refusing_processor.h"
#include "hatcher/core/hatcher_state.h"

namespace hq::testing {

// Chooses the first candidate that has not failed unless the test scripts the choice; records
// what it was offered.
class TestChooser final : public LbAlgorithm {
 public:
  Status chooseConnInst(LbCluster*, LbListNode* candidates, LbConnInst** chosen) override {
    std::vector<std::u16string> ids;
    for (LbListNode* node = candidates; node; node = node->next)
      ids.push_back(textOf(static_cast<LbConnInst*>(node->value)->id));
    offered.push_back(ids);
    *chosen = nullptr;
    if (script) return script(candidates, chosen);
    for (LbListNode* node = candidates; node; node = node->next) {
      auto* instance = static_cast<LbConnInst*>(node->value);
      if (instance->state != LB_INST_FAILED) {
        *chosen = instance;
        return HQ_OK;
      }
    }
    return LB_E_NO_HOST_FOR_REQUEST;
  }
  Status chooseConnInstByRequest(LbCluster* cluster, const LbRequestParams* request, LbListNode* candidates,
                                 LbConnInst** chosen) override {
    requests.push_back(request ? std::u16string(request->resource, request->resourceLength) : u"-");
    return chooseConnInst(cluster, candidates, chosen);
  }
  Status notify(LbCluster*, LbConnInst* instance, uint32_t code, const void* data) override {
    notified.push_back(code);
    if (code == LB_OP_SERVERDATA && data) told.push_back({instance, textOf(static_cast<const RuxString*>(data))});
    return HQ_OK;
  }
  // A resource is worded as its own element; other data as none.
  Status formatServerData(CallCtx* ctx, const void* data, RuxString** text) override {
    *text = nullptr;
    const auto* record = static_cast<const LbServerData*>(data);
    if (record->kind != LB_SERVER_DATA_RESOURCE) return HQ_OK;
    const std::u16string made = u"<Resource>" + std::u16string(record->resource, record->resourceLength) + u"</Resource>";
    if (Status status = ctx->ctxOps->newString(ctx, 1, uint32_t(made.size()), text)) return status;
    std::copy(made.begin(), made.end(), (*text)->text());
    return HQ_OK;
  }

  std::function<Status(LbListNode*, LbConnInst**)> script;
  std::vector<std::vector<std::u16string>> offered;  // one entry per choice
  std::vector<std::u16string> requests;
  std::vector<uint32_t> notified;
  // The server data told, with the instance it was about.
  struct Told {
    const LbConnInst* instance;
    std::u16string data;
    bool operator==(const Told&) const = default;
  };
  std::vector<Told> told;
};

// The core's launch: answers in turn (0 once they run out), recording each launch's port.
struct TestLaunches : HatcherCallbacks {
  TestLaunches() : HatcherCallbacks{} { launchOnPort = &TestLaunches::launch; }

  static Status launch(HatcherCallbacks* block, StatusSink*, const char16_t*, uint32_t, uint32_t port,
                       const uint8_t*, int32_t waitMs) {
    auto* self = static_cast<TestLaunches*>(block);
    self->ports.push_back(port);
    self->waits.push_back(waitMs);
    if (self->answers.empty()) return HQ_OK;
    Status answer = self->answers.front();
    self->answers.pop_front();
    return answer;
  }

  std::deque<Status> answers;
  std::vector<uint32_t> ports;
  std::vector<int32_t> waits;
};

// This hatcher's LoadBalance as the local peer's calls reach it.
class LocalHatcher final : public LbRefusingProcessor {
 public:
  Status ping(CallCtx*, const RuxString*) override { return HQ_OK; }
  // Answers in turn (0 once they run out) with port.
  Status getListenPort(CallCtx*, const RuxString* instanceId, int32_t* answer) override {
    asked.push_back(textOf(instanceId));
    *answer = port;
    if (answers.empty()) return HQ_OK;
    Status status = answers.front();
    answers.pop_front();
    return status;
  }

  std::deque<Status> answers;
  int32_t port = 7001;
  std::vector<std::u16string> asked;
};

}  // namespace hq::testing

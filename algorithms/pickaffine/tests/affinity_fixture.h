// The fixture of the affinity algorithm's tests: the algorithm object made in the test
// processor's pool with a recording logger, and a cluster of servers whose instances (Bridge, or
// MultiBridge) run on one local peer, with process instances that carry resources.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/pickaffine/affinity_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/hqexml.h"

namespace hq::testing {

class AffinityTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    algorithm = lbPoolNew<LbResourceAffinity>(&pool);
    algorithm->processor = &processor;
    algorithm->logger = &algorithmLogger;
    algorithm->flags = 0xc6000000u;
    processor.xml = static_cast<HqXml*>(kernel.hqExtLoad(u"hqexml", 6, &sink));
    ASSERT_NE(processor.xml, nullptr);
  }
  void TearDown() override {
    for (LbListNode* list : lists_) lbalgListFree(&processor, list);
    releaseProcessLists();
    for (LbConnInst* made : instances_) algorithm->releaseConnInst(made);
    if (processor.xml) processor.xml->release();
    processor.xml = nullptr;
    algorithm->destroy();
    LbModelTest::TearDown();
  }

  // A cluster of the algorithm with one server per name, each with one instance on the local
  // peer of machine h1 ("EP<name>", port 8590 + its index), running, Bridge unless multiBridge.
  LbCluster* cluster(const std::vector<std::u16string>& servers, uint32_t kind = LB_ENDPOINT_BRIDGE) {
    cluster_ = model().cluster(u"LS1", nullptr, LB_PEER_OBJECT_HATCHER, algorithm);
    LbMachine* machine = model().machine(u"h1", true);
    LbHost* host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
    std::vector<LbEndpoint*> endpoints;
    for (size_t i = 0; i < servers.size(); ++i) {
      LbServer* server = model().server(cluster_, servers[i], host);
      server->defined = 1;
      endpoints.push_back(model().endpoint(server, u"EP" + servers[i], kind, uint32_t(8590 + i)));
    }
    LbPeer* peer = model().peer(cluster_, machine, host, true);
    for (LbEndpoint* endpoint : endpoints) {
      LbConnInst* made = model().instance(endpoint, peer, LB_INST_RUNNING);
      withProcessList(made);
      instances_.push_back(made);
    }
    return cluster_;
  }

  LbConnInst* instance(size_t index) { return instances_.at(index); }

  // A running process instance under the parent, with its resource when given.
  LbConnInst* process(LbConnInst* parent, const std::u16string& resource = {}) {
    uint8_t uuid[16] = {0x10, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, uint8_t(++processes_)};
    LbConnInst* made = nullptr;
    EXPECT_EQ(lbalgConnInstLock(parent, 1, 1, 1), HQ_OK);
    EXPECT_EQ(lbalgAddProcInst(&processor, parent, uuid, &made), HQ_OK);
    lbalgConnInstUnlock(parent, 1);
    made->state = LB_INST_RUNNING;
    if (!resource.empty()) {
      EXPECT_EQ(report(made, u"<Data><Resource>" + resource + u"</Resource></Data>"), HQ_OK);
    }
    return made;
  }

  // The algorithm told of a server data report about the instance, with the Data text.
  Status report(LbConnInst* about, const std::u16string& data, uint32_t code = LB_OP_SERVERDATA) {
    RuxString* text = model().string(data);
    Status status = algorithm->notify(cluster_, about, code, text);
    ctx->ctxOps->freeString(ctx, 1, text);
    return status;
  }

  static std::u16string resourceOf(const LbConnInst* instance) {
    const LbText& resource = static_cast<const AffinityConnInst*>(instance)->resource;
    return resource.text ? std::u16string(resource.text, resource.length) : std::u16string();
  }

  // The choice among the instances (all of the cluster's when none named) for a request of the
  // resource (none: a request without one); *status is the algorithm's answer.
  LbConnInst* choose(const char16_t* resource, Status* status = nullptr, std::vector<LbConnInst*> among = {}) {
    if (among.empty()) among = instances_;
    LbListNode* list = nullptr;
    for (LbConnInst* candidate : among) EXPECT_EQ(lbalgListAppend(&processor, candidate, &list), HQ_OK);
    lists_.push_back(list);
    std::u16string text = resource ? resource : u"";
    LbRequestParams request{text.data(), uint32_t(text.size())};
    LbConnInst* chosen = nullptr;
    Status answer = algorithm->chooseConnInstByRequest(cluster_, resource ? &request : nullptr, list, &chosen);
    if (status) *status = answer;
    EXPECT_EQ(answer == HQ_OK, chosen != nullptr);
    return chosen;
  }

  std::vector<std::u16string> logged(uint32_t level) const {
    std::vector<std::u16string> texts;
    for (const LogRecord& record : algorithmLogger.records)
      if (record.level == level) texts.push_back(record.text);
    return texts;
  }

  LbResourceAffinity* algorithm = nullptr;
  RecordingLogger algorithmLogger{LOG_ALL, lbRenderMessage};

 private:
  LbCluster* cluster_ = nullptr;
  std::vector<LbConnInst*> instances_;
  std::vector<LbListNode*> lists_;
  int processes_ = 0;
};

}  // namespace hq::testing

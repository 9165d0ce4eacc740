// What the peer, instance and machine tests share: the real URI extension on the test processor,
// texts of runtime strings, and the release of the instances the code under test made (their maps
// are the model's, which the model builder does not know).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "balancer/algsupport/connections/lb_conn_inst_destroy.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/hqeuri.h"

namespace hq::testing {

inline std::u16string textOf(const RuxString* text) {
  return text ? std::u16string(text->text(), text->units()) : std::u16string();
}
inline std::u16string textOf(const LbText& text) {
  return text.text ? std::u16string(text.text, text.length) : std::u16string();
}

class PeerModelTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.uri = static_cast<HqUri*>(kernel.hqExtLoad(u"hqeuri", 6, &sink));
    ASSERT_NE(processor.uri, nullptr);
  }
  void TearDown() override {
    for (LbCluster* cluster : processor.clusters) releaseInstances(cluster);
    if (processor.uri) processor.uri->release();
    processor.uri = nullptr;
    LbModelTest::TearDown();
  }

  // Takes every instance of the cluster out of its lists and destroys it.
  void releaseInstances(LbCluster* cluster) {
    for (LbServer* server : cluster->servers) {
      releaseAt(server->bridgeEndpoint);
      for (LbEndpoint* endpoint : server->endpoints) releaseAt(endpoint);
    }
  }
  void releaseAt(LbEndpoint* endpoint) {
    if (!endpoint) return;
    for (LbConnInst* instance : endpoint->instances) {
      LbCluster* cluster = instance->peer->cluster;
      lbalgListRemove(&processor, instance, &cluster->instances, &cluster->instancesLast);
      lbalgListRemove(&processor, instance, &instance->peer->instances, &instance->peer->instancesLast);
      lbalgConnInstDestroy(instance, ctx);
    }
    endpoint->instances.free(&pool);
    endpoint->localInstance = nullptr;
  }
};

}  // namespace hq::testing

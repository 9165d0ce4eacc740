// Construction tests: a processor on the test kernel whose TCP service knows the machines
// "peer-a" (127.0.0.2) and "peer-b" (127.0.0.3) and the service "lbport" (8600), and the metadata
// objects of a small repository: a hatcher on peer-a with a LoadBalance connection, and servers
// built by the test.
#pragma once

#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_keyword_ids.h"
#include "balancer/model/records/lb_machines.h"
#include "balancer/testsupport/lb_meta_objects.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "balancer/testsupport/lb_test_resolver.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"

namespace hq::testing {

inline std::u16string text(const RuxString* string) {
  return string ? std::u16string(string->text(), string->units()) : std::u16string();
}
inline std::u16string text(const LbText& pooled) {
  return pooled.text ? std::u16string(pooled.text, pooled.length) : std::u16string();
}

class ConstructionTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    resolver.hosts = {{u"peer-a", {"127.0.0.2"}}, {u"peer-b", {"127.0.0.3"}}};
    resolver.services = {{u"lbport", 8600}};
    processor.tcp = &resolver;
    logical = model().logicalServer(u"A5LS0001.AW000001", u"Cluster One");
    cluster = model().cluster(u"A5LS0001.AW000001", logical);
    baseline = pool.live();
    strings = contexts.stringsHeld.load();
  }
  void TearDown() override {
    for (LbServer* server : made) lbServerDestroy(server);
    dropMachines();
    LbModelTest::TearDown();
  }
  // Machines live as long as the processor: the test ends them.
  void dropMachines() {
    for (LbMachine* machine : processor.machines) lbMachineDestroy(machine);
    processor.machines.free(&pool);
  }

  // A connection object of the protocol word on the machine and port.
  LbMetaObject& connection(std::u16string_view id, uint32_t protocol, int32_t port, std::u16string_view host = u"peer-a") {
    LbMetaObject& object = meta.object(41, id).word(LB_KEY_APPLICATION_PROTOCOL, protocol).text(LB_KEY_HOST_NAME, host);
    if (port) object.integer(LB_KEY_PORT, port);
    return object;
  }
  LbMetaObject& hatcher(std::u16string_view id = u"A5HT0001.AZ000001") {
    LbMetaObject& lb = connection(std::u16string(id) + u".LB", LB_PROTOCOL_LOADBALANCE, 8561);
    return meta.object(11, id).text(LB_KEY_NAME, u"Hatcher A").refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&lb});
  }
  // A server on peer-a with one Bridge connection, launched by the hatcher.
  LbMetaObject& server(std::u16string_view id, const LbMetaObject* host) {
    LbMetaObject& bridge = connection(std::u16string(id) + u".BR", LB_PROTOCOL_BRIDGE, 8591);
    LbMetaObject& object = meta.object(18, id).text(LB_KEY_NAME, u"Server A");
    if (host) object.refs(LB_KEY_HATCHER_REF_ID, {host});
    return object.refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&bridge});
  }
  // Runs lbServerCreate; a server made is destroyed at the end of the test.
  Status create(TypedOptionGroup* component, LbServer** out) {
    Status status = lbServerCreate(&processor, &sink, cluster, component, out);
    if (*out) made.push_back(*out);
    return status;
  }

  LbTestResolver resolver;
  LbMetaObjects meta;
  LogicalServerDef* logical = nullptr;
  LbCluster* cluster = nullptr;
  std::vector<LbServer*> made;
  size_t baseline = 0;  // pool blocks before the test's constructions
  int strings = 0;      // runtime strings before them
};

}  // namespace hq::testing

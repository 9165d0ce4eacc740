// Peer messages on a two-hatcher cluster: LS1 with the local hatcher HT1 on h1 and the peer HT2
// on h2, the server S1 with its Bridge endpoint EP1, and EP1's instance on each peer. The
// processor runs and reads XML with the build's extension.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/hqexml.h"

namespace hq::testing {

// An instance's UUID as the messages carry it, and its bytes.
inline constexpr char16_t kUuidText[] = u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
inline constexpr uint8_t kUuid[16] = {0x3D, 0x2C, 0x1B, 0x0A, 0x5F, 0x4E, 0x71, 0x60,
                                      0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9};

// An algorithm that adds its own element to an instance's INITINFO text.
class InstanceTextAlgorithm : public LbAlgorithm {
 public:
  explicit InstanceTextAlgorithm(LbProcessor* owner) { processor = owner; }
  void destroy() override {}
  Status formatInstanceData(CallCtx* ctx, LbConnInst*, RuxString** text) override {
    *text = nullptr;
    if (Status status = ctx->ctxOps->newString(ctx, 1, uint32_t(element.size()), text)) return status;
    std::copy(element.begin(), element.end(), (*text)->text());
    return HQ_OK;
  }
  std::u16string element = u"<Resource>r1</Resource>";
};

class PeerMessageTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.xml = static_cast<HqXml*>(kernel.hqExtLoad(u"hqexml", 6, &sink));
    ASSERT_NE(processor.xml, nullptr);
    processor.state = LB_STATE_RUNNING;
    LbModelBuilder& m = model();
    cluster = m.cluster(u"LS1");
    LbMachine* h1 = m.machine(u"h1", true);
    LbMachine* h2 = m.machine(u"h2");
    LbHost* ht1 = m.host(u"HT1", u"Hatcher One", h1, 0, true);
    LbHost* ht2 = m.host(u"HT2", u"Hatcher Two", h2);
    local = m.peer(cluster, h1, ht1, true);
    remote = m.peer(cluster, h2, ht2);
    server = m.server(cluster, u"S1", ht1);
    endpoint = m.endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 5001);
    localInstance = m.instance(endpoint, local, LB_INST_RUNNING);
    remoteInstance = m.instance(endpoint, remote, LB_INST_REMOTE);
  }
  void TearDown() override {
    processor.xml->release();
    processor.xml = nullptr;
    LbModelTest::TearDown();
  }

  // The message text of opcode about instance, nullopt when none was made; *status its status.
  std::optional<std::u16string> build(LbConnInst* instance, uint32_t opcode, const PeerMsgValue* data = nullptr,
                                      Status* status = nullptr) {
    RuxString* text = nullptr;
    const Status result = lbalgBuildPeerMessage(&processor, ctx, instance, opcode, data, &text);
    if (status) *status = result;
    else EXPECT_EQ(result, HQ_OK) << "opcode " << opcode;
    if (!text) return std::nullopt;
    std::u16string out(text->text(), text->units());
    ctx->ctxOps->freeString(ctx, 1, text);
    return out;
  }

  // A running instance whose cluster, hatcher, server and endpoint ids are all `id`, on h3.
  LbConnInst* craftedInstance(std::u16string_view id) {
    LbModelBuilder& m = model();
    LbCluster* crafted = m.cluster(id);
    LbMachine* machine = m.machine(u"h3", true);
    LbHost* host = m.host(id, u"Crafted", machine, 0, true);
    LbPeer* peer = m.peer(crafted, machine, host, true);
    LbServer* craftedServer = m.server(crafted, id, host);
    LbEndpoint* craftedEndpoint = m.endpoint(craftedServer, id, LB_ENDPOINT_BRIDGE, 5002);
    return m.instance(craftedEndpoint, peer, LB_INST_RUNNING);
  }

  // Parses text; the record goes with destroyParsed (or the fixture's end).
  Status parse(std::u16string_view text, PeerMessage** out) {
    RuxString* string = model().string(text);
    const Status status = lbalgParsePeerMessage(&processor, string, out);
    ctx->ctxOps->freeString(ctx, 1, string);
    return status;
  }

  static PeerMsgValue number(int64_t value) {
    PeerMsgValue data;
    data.kind = LB_VALUE_NUMBER;
    data.number = value;
    return data;
  }
  static PeerMsgValue text(std::u16string_view value) {
    PeerMsgValue data;
    data.kind = LB_VALUE_TEXT;
    data.text = value.data();
    data.textLength = static_cast<uint32_t>(value.size());
    return data;
  }
  static std::u16string str(const RuxString* text) {
    return text ? std::u16string(text->text(), text->units()) : u"<null>";
  }

  LbCluster* cluster = nullptr;
  LbPeer* local = nullptr;
  LbPeer* remote = nullptr;
  LbServer* server = nullptr;
  LbEndpoint* endpoint = nullptr;
  LbConnInst* localInstance = nullptr;
  LbConnInst* remoteInstance = nullptr;
};

}  // namespace hq::testing

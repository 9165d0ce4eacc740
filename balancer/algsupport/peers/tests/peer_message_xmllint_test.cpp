// Every message the writer makes is well-formed XML to an outside reader: each is written as the
// UTF-16 it travels in, turned into UTF-8 by iconv and read by xmllint, with plain values and
// with values full of markup, line ends, control units and a lone surrogate.
#include "balancer/algsupport/peers/tests/peer_message_fixture.h"
#include "balancer/testsupport/lb_message_lint.h"
#include "hq/kernel.h"
#include "hq/logger.h"

namespace hq::testing {
namespace {

class PeerMessageXmllintTest : public PeerMessageTest {
 protected:
  // Every message of the instance, one file each, in the byte order it is sent in.
  void writeAll(LbConnInst* instance, const PeerMsgValue& value) {
    for (uint32_t opcode = 1; opcode <= 21; ++opcode) {
      Status status = HQ_OK;
      const PeerMsgValue* data = opcode == LB_OP_SERVERDATA ? &serverData : &value;
      std::optional<std::u16string> message = build(instance, opcode, data, &status);
      ASSERT_TRUE(status == HQ_OK || status == HQ_E_INVALID_ARG) << opcode;
      if (!message) continue;
      messages.write(*message);
    }
  }

  LbMessageLint messages{"peer_messages"};
  PeerMsgValue serverData = text(u"<LaunchTime>2.500000</LaunchTime>");
};

TEST_F(PeerMessageXmllintTest, EveryBuiltMessageIsWellFormed) {
  const std::u16string hostile = u"a</ConnID><Opcode>14</Opcode>&lt;\r\n\t\"'\x01\xD800z]]>";
  LbConnInst* crafted = craftedInstance(hostile);
  crafted->retryAt = 12345;

  hqKernel->loggerService()->hqDiagContext(1)->hqDiagSet(u"Client.UserName", 15, hostile.c_str(), 0);
  writeAll(localInstance, text(u"HT2_@h2"));
  writeAll(crafted, text(hostile));
  remote->remoteVersion = 0;
  writeAll(remoteInstance, number(-1));
  hqKernel->loggerService()->hqDiagContext(1)->hqDiagSet(u"Client.UserName", 15, nullptr, 0);

  EXPECT_GE(messages.files(), 3 * 14);
  EXPECT_EQ(messages.lint(), 0);
}

}  // namespace
}  // namespace hq::testing

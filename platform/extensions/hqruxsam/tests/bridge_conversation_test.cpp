// The listener's Bridge conversation after the handler accepted the request: a conversation the
// handler refused through fail ends, and one given a findServer entry goes to it (the entries
// after it are not served: the connection ends); neither is handed to the runtime, so the bytes
// after the request get no answer.
#include <atomic>

#include "platform/extensions/hqruxsam/tests/listener_fixture.h"

namespace hq::test {
namespace {

enum class HandlerDoes { Refuse, SetFindServer };

struct BridgeHandler {
  ProtocolBinding binding;
  ListenerService* service;
  HandlerDoes does;
  std::atomic<int> findServerCalls{0};
  std::atomic<int> versionMajor{-1};
};

std::atomic<BridgeHandler*> current{nullptr};  // the handler of the running case, for findServer

Status findServer(BridgeConversation* conversation, StatusSink*) {
  BridgeHandler* handler = current.load();
  handler->versionMajor = conversation->versionMajor;
  handler->findServerCalls++;
  return HQ_OK;
}

Status bridgeAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* handler = reinterpret_cast<BridgeHandler*>(binding);
  if (Status status = handler->service->readRequest(connection)) return status;
  BridgeConversation* conversation = connection->bridge;
  if (handler->does == HandlerDoes::Refuse) {
    if (conversation->fail(conversation, HQ_E_NOT_SUPPORTED, 0)) connection->release();
  } else {
    conversation->findServer = findServer;
  }
  return HQ_OK;
}

class BridgeConversationTest : public ListenerTest,
                               public ::testing::WithParamInterface<HandlerDoes> {};

TEST_P(BridgeConversationTest, RefusedOrNamedConversationEndsUnanswered) {
  BridgeHandler handler{{bridgeAccept, nullptr}, service_, GetParam()};
  current = &handler;
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_BRIDGE, &handler.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_BRIDGE}, &port);
  ASSERT_NE(listener, nullptr);
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
  // A version 2 request without a body, and what a remote-call client sends after it at once.
  const std::string request{char(0xB7), 'H', 'Q', 'B', 2, 0, 1, 0, 0, 0, 0, 0};
  client.sendAll(request + "\xb8HQC\x01\x00\x00\x00");
  EXPECT_EQ(client.receive(8), "");
  EXPECT_TRUE(client.sawEnd());
  if (GetParam() == HandlerDoes::SetFindServer) {
    EXPECT_EQ(handler.findServerCalls.load(), 1);
    EXPECT_EQ(handler.versionMajor.load(), 2);
  }
  listener->destroy();
  current = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Handlers, BridgeConversationTest,
                         ::testing::Values(HandlerDoes::Refuse, HandlerDoes::SetFindServer));

}  // namespace
}  // namespace hq::test

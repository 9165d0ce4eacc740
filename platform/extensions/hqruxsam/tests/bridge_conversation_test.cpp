// The listener's Bridge conversation after the handler accepted the request: a refused
// conversation gets the refusal answer, one given a findServer entry runs it and the entries it
// sets, the listener's redirect answers the client, a credential never goes in clear, relisten
// runs at the end, and a request with malformed fields is refused. The request may come in
// pieces; the bytes after it are never read as part of it, and none of these reaches the runtime,
// so the bytes after the request get no other answer.
#include <atomic>
#include <thread>

#include "platform/extensions/hqruxsam/tests/bridge_request_bytes.h"
#include "platform/extensions/hqruxsam/tests/listener_fixture.h"

namespace hq::test {
namespace {

enum class HandlerDoes { Refuse, SetFindServer, Redirect, RedirectCredential };

struct BridgeHandler {
  ProtocolBinding binding;
  ListenerService* service;
  HandlerDoes does;
  std::atomic<int> findServerCalls{0};
  std::atomic<int> relistenCalls{0};
  std::atomic<int> versionMajor{-1};
  std::u16string serverName;  // written before the answer is sent, read after it came
};

std::atomic<BridgeHandler*> current{nullptr};  // the handler of the running case, for the entries

Status redirectEntry(BridgeConversation* conversation, CallCtx* ctx) {
  bool credential = current.load()->does == HandlerDoes::RedirectCredential;
  return conversation->redirect(conversation, ctx, u"S1", 2, u"h", 1, 5015, nullptr, 0,
                                credential ? u"k" : nullptr, credential ? 1 : 0);
}

void relisten(BridgeConversation*) { current.load()->relistenCalls++; }

Status findServer(BridgeConversation* conversation, StatusSink*) {
  BridgeHandler* handler = current.load();
  handler->versionMajor = conversation->versionMajor;
  if (conversation->serverName)
    handler->serverName.assign(conversation->serverName, size_t(conversation->serverNameLength));
  handler->findServerCalls++;
  if (handler->does != HandlerDoes::SetFindServer) {
    conversation->obtainServer = redirectEntry;
    conversation->relisten = relisten;
  }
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

struct ConversationCase {
  const char* name;
  HandlerDoes does;
  std::vector<std::string> pieces;  // the request, sent one after another
  std::string answer;
  int findServerCalls;
  int relistenCalls;
};

class BridgeConversationTest : public ListenerTest,
                               public ::testing::WithParamInterface<ConversationCase> {};

TEST_P(BridgeConversationTest, AnswersAsTheEntriesSay) {
  const ConversationCase& c = GetParam();
  BridgeHandler handler{{bridgeAccept, nullptr}, service_, c.does, {}, {}, {}, {}};
  current = &handler;
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_BRIDGE, &handler.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_BRIDGE}, &port);
  ASSERT_NE(listener, nullptr);
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
  for (const std::string& piece : c.pieces) {
    client.sendAll(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What a remote-call client sends after its request at once: never part of the request.
  client.sendAll("\xb8HQC\x01\x00\x00\x00");
  EXPECT_EQ(client.receive(c.answer.size() + 8), c.answer);
  EXPECT_TRUE(client.sawEnd());
  EXPECT_EQ(handler.findServerCalls.load(), c.findServerCalls);
  EXPECT_EQ(handler.relistenCalls.load(), c.relistenCalls);
  if (c.findServerCalls) {
    EXPECT_EQ(handler.versionMajor.load(), 2);
    if (c.does == HandlerDoes::SetFindServer) {
      EXPECT_EQ(handler.serverName, u"w1");
    }
  }
  listener->destroy();
  current = nullptr;
}

const std::string kEmpty = requestV2("", false);
const std::string kNamed = requestV2(bodyV2(0, {{1, utf16(u"w1", true)}}, true), true);
const std::string kMalformed = [] { std::string p = requestV2("", false); p[7] = 1; return p; }();

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeConversationTest,
    ::testing::Values(
        ConversationCase{"RefusedByTheHandler", HandlerDoes::Refuse, {kEmpty},
                         std::string("\x15\x80\x3f\xc0\x04\x00", 6), 0, 0},
        ConversationCase{"NamedRequestInPiecesReachesFindServer", HandlerDoes::SetFindServer,
                         {kNamed.substr(0, 7), kNamed.substr(7, 9), kNamed.substr(16)}, "", 1, 0},
        ConversationCase{"ListenerRedirect", HandlerDoes::Redirect, {kEmpty},
                         std::string("\x07\x00\x00\x13\x97\x00\x02\x00S\x00" "1\x00\x01\x00h"
                                     "\x00\x00\x00\x00", 19),
                         1, 1},
        ConversationCase{"CredentialNeverInClear", HandlerDoes::RedirectCredential, {kEmpty},
                         std::string("\x15\x80\x3f\xcf\xf5\x00", 6), 1, 1},
        ConversationCase{"MalformedFieldsAreRefused", HandlerDoes::SetFindServer, {kMalformed},
                         std::string("\x15\x80\x3f\xcf\xf4\x00", 6), 0, 0}),
    [](const ::testing::TestParamInfo<ConversationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hq::test

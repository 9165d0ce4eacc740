// A runtime class's reference that a served method returned, called by the remote caller: its
// methods and its other interfaces through the class description, with the raw connection and
// with a client proxy rooted at the returned reference; its component ends with the last use the
// peer held.
#include <gtest/gtest.h>

#include <thread>

#include "platform/rux/tests/runtime_class_fixture.h"
#include "platform/rux/transport/class_proxy.h"
#include "runtime/testsupport/eventually.h"

namespace hq::testing {
namespace {

using wire::CallValue;

class RuntimeClassCalls : public RuntimeClassFixture {
 protected:
  void SetUp() override {
    RuntimeClassFixture::SetUp();
    serveMaker();
    wire::Hello hello;
    helloFor(&hello, kMakerClsid);
    client = connect(*served, hello);
    ASSERT_EQ(client.status, HQ_OK);
  }
  void TearDown() override {
    if (client.connection) client.connection->close();
    RuntimeClassFixture::TearDown();
  }

  wire::WireRef make(int32_t start) {
    wire::Reply reply;
    EXPECT_EQ(client.connection->call(client.root, kMakeIndex,
                                      {{RUX_ARG_I32, start}, outValue(RUX_ARG_INTERFACE_OUT)}, &reply),
              HQ_OK);
    EXPECT_EQ(reply.status, HQ_OK);
    EXPECT_EQ(reply.outputs.size(), 1u);
    return reply.outputs.empty() ? wire::WireRef{} : std::get<wire::WireRef>(reply.outputs[0].data);
  }

  Client client;
};

TEST_F(RuntimeClassCalls, AReturnedReferenceIsCalledThroughItsClassAndItsOtherInterface) {
  wire::WireRef tally = make(5);
  EXPECT_EQ(tally.origin, wire::kRefSenderExport);
  EXPECT_EQ(tally.iid, kTallyIid);
  wire::Reply reply;
  ASSERT_EQ(client.connection->call(tally, kAddIndex, {{RUX_ARG_I32, 2}, outValue(RUX_ARG_I32_OUT)},
                                    &reply),
            HQ_OK);
  EXPECT_EQ(reply.status, HQ_OK);
  EXPECT_EQ(std::get<int32_t>(reply.outputs.at(0).data), 7);

  wire::WireRef mirror;
  ASSERT_EQ(client.connection->query(tally, kMirrorIid, &mirror), HQ_OK);
  wire::Reply echoed;
  ASSERT_EQ(client.connection->call(mirror, kEchoIndex,
                                    {{RUX_ARG_STRING, std::optional<std::u16string>(u"héllo")},
                                     outValue(RUX_ARG_STRING_OUT)},
                                    &echoed),
            HQ_OK);
  EXPECT_EQ(std::get<std::optional<std::u16string>>(echoed.outputs.at(0).data), u"héllo");
  wire::WireRef none;
  EXPECT_EQ(client.connection->query(tally, kMakerIid, &none), HQ_E_RUX_NO_INTERFACE);

  // Calls that cannot be served are refused and the connection stays.
  struct Case {
    const char* name;
    uint16_t index;
    std::vector<CallValue> args;
    Status expected;
  };
  const Case cases[] = {
      {"no method at the index", 9, {}, HQ_E_RUX_NO_METHOD},
      {"arguments of another kind", kAddIndex, {{RUX_ARG_I64, int64_t{2}}, outValue(RUX_ARG_I32_OUT)},
       HQ_E_RUX_VALUE_KIND},
      {"too few arguments", kAddIndex, {{RUX_ARG_I32, 2}}, HQ_E_RUX_VALUE_KIND},
  };
  for (const Case& c : cases) {
    wire::Reply refused;
    EXPECT_EQ(client.connection->call(tally, c.index, c.args, &refused), c.expected) << c.name;
  }
  ASSERT_EQ(client.connection->call(tally, kAddIndex, {{RUX_ARG_I32, 0}, outValue(RUX_ARG_I32_OUT)},
                                    &reply),
            HQ_OK);
  EXPECT_EQ(std::get<int32_t>(reply.outputs.at(0).data), 7);

  ASSERT_EQ(client.connection->release(tally), HQ_OK);
  EXPECT_EQ(closes.load(), 0);  // the other interface's export still holds the component
  ASSERT_EQ(client.connection->release(mirror), HQ_OK);
  EXPECT_TRUE(eventually([&] { return closes.load() == 1; }));
}

TEST_F(RuntimeClassCalls, AClientProxyRootedAtAReturnedReferenceCallsItsMethods) {
  transport::ClassProxy maker(kMakerClass, *client.connection, client.root);
  client.root = {};  // the proxy holds the welcome's use now
  transport::ProxyMethod make;
  std::string why;
  ASSERT_EQ(transport::findProxyMethod(kMakerClass, "Make", "", &make, &why), HQ_OK) << why;
  transport::ProxyResult made;
  ASSERT_EQ(maker.call(make, {{RUX_ARG_I32, 40}, outValue(RUX_ARG_INTERFACE_OUT)}, &made), HQ_OK);
  wire::WireRef returned;
  ASSERT_EQ(transport::returnedReference(made, &returned), HQ_OK);
  {
    transport::ClassProxy tally(kTallyClass, *client.connection, returned);
    transport::ProxyMethod add, echo;
    ASSERT_EQ(transport::findProxyMethod(kTallyClass, "Add", "", &add, &why), HQ_OK) << why;
    ASSERT_EQ(transport::findProxyMethod(kTallyClass, "Echo", "", &echo, &why), HQ_OK) << why;
    transport::ProxyResult result;
    ASSERT_EQ(tally.call(add, {{RUX_ARG_I32, 2}, outValue(RUX_ARG_I32_OUT)}, &result), HQ_OK);
    EXPECT_EQ(std::get<int32_t>(result.outputs.at(0).value.data), 42);
    ASSERT_EQ(tally.call(echo, {{RUX_ARG_STRING, std::optional<std::u16string>(u"x")},
                                outValue(RUX_ARG_STRING_OUT)},
                         &result),
              HQ_OK);
    EXPECT_EQ(std::get<std::optional<std::u16string>>(result.outputs.at(0).value.data), u"x");
    EXPECT_EQ(transport::returnedReference(result, &returned), HQ_E_RUX_NO_INTERFACE);
  }
  EXPECT_TRUE(eventually([&] { return closes.load() == 1; }));  // the proxy gave its uses back
}

TEST_F(RuntimeClassCalls, TheConnectionsEndEndsTheComponentsItsPeerHeld) {
  for (int start : {1, 2, 3}) make(start);
  EXPECT_EQ(closes.load(), 0);
  client.connection->close();
  EXPECT_TRUE(eventually([&] { return closes.load() == 3; }));
}

// Calls of one returned reference from several threads of the caller at once.
TEST_F(RuntimeClassCalls, ManyThreadsCallOneReturnedReference) {
  wire::WireRef tally = make(0);
  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      for (int n = 0; n < kCalls; ++n) {
        wire::Reply reply;
        EXPECT_EQ(client.connection->call(tally, kAddIndex,
                                          {{RUX_ARG_I32, 1}, outValue(RUX_ARG_I32_OUT)}, &reply),
                  HQ_OK);
      }
    });
  for (std::thread& thread : threads) thread.join();
  wire::Reply reply;
  ASSERT_EQ(client.connection->call(tally, kAddIndex, {{RUX_ARG_I32, 0}, outValue(RUX_ARG_I32_OUT)},
                                    &reply),
            HQ_OK);
  EXPECT_EQ(std::get<int32_t>(reply.outputs.at(0).data), kThreads * kCalls);
}

}  // namespace
}  // namespace hq::testing

// Calls served to a registered component over a socket pair: every argument kind in and out,
// failures and exceptions, references in both directions, refusals, and calls from many threads.
#include <gtest/gtest.h>

#include <thread>

#include "platform/rux/tests/serving_fixture.h"
#include "runtime/testsupport/eventually.h"

namespace hq::testing {
namespace {

using wire::CallValue;
using Texts = std::vector<std::u16string>;
using Ids = std::vector<RuxUuid>;
using Reals = std::vector<double>;

constexpr RuxUuid kSomeId = ruxUuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF");
constexpr RuxUuid kOtherId = ruxUuidFromText("FEDCBA98-7654-3210-FEDC-BA9876543210");

template <class T>
const T& valueAt(const wire::Reply& reply, size_t i) {
  return std::get<T>(reply.outputs.at(i).data);
}

class ServedCalls : public ServingFixture {};

TEST_F(ServedCalls, ScalarsCrossBothWays) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  struct Case {
    bool flag;
    int32_t small;
    int64_t large;
    int32_t sum;
  };
  const Case cases[] = {{false, 1, 2, 3}, {true, -7, 0, -6}, {true, INT32_MAX - 1, 0, INT32_MAX}};
  for (const Case& c : cases) {
    wire::Reply reply;
    ASSERT_EQ(client.call(kScalars,
                          {{RUX_ARG_BOOL, c.flag}, {RUX_ARG_I32, c.small}, {RUX_ARG_I64, c.large},
                           {RUX_ARG_UUID, kSomeId}, outValue(RUX_ARG_I32_OUT), outValue(RUX_ARG_UUID_OUT)},
                          &reply),
              HQ_OK);
    EXPECT_EQ(reply.status, HQ_OK);
    ASSERT_EQ(reply.outputs.size(), 2u);
    EXPECT_EQ(valueAt<int32_t>(reply, 0), c.sum);
    EXPECT_EQ(valueAt<RuxUuid>(reply, 1), kSomeId);
  }
}

TEST_F(ServedCalls, TextsAndArraysCrossBothWays) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  using Elements = std::optional<wire::WireElements>;
  struct Case {
    const char* name;
    std::optional<std::u16string> text;
    Elements texts, ids;
    std::optional<std::u16string> textOut;
    Elements textsOut, idsOut;
  };
  const Case cases[] = {
      {"values", u"héllo ☃", Texts{u"a", u"", u"c"}, Ids{kSomeId, kOtherId}, u"héllo ☃",
       Texts{u"c", u"", u"a"}, Ids{kOtherId, kSomeId}},
      {"empty ones", u"", Texts{}, Ids{}, u"", Texts{}, Ids{}},
      {"null ones", std::nullopt, std::nullopt, std::nullopt, u"(null)", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Reply reply;
    ASSERT_EQ(client.call(kTexts,
                          {{RUX_ARG_STRING, c.text}, {RUX_ARG_ARRAY, c.texts},
                           {RUX_ARG_ARRAY, c.ids}, outValue(RUX_ARG_STRING_OUT),
                           outValue(RUX_ARG_ARRAY_OUT), outValue(RUX_ARG_ARRAY_OUT)},
                          &reply),
              HQ_OK);
    ASSERT_EQ(reply.status, HQ_OK);
    ASSERT_EQ(reply.outputs.size(), 3u);
    EXPECT_EQ(valueAt<std::optional<std::u16string>>(reply, 0), c.textOut);
    EXPECT_EQ(valueAt<Elements>(reply, 1), c.textsOut);
    EXPECT_EQ(valueAt<Elements>(reply, 2), c.idsOut);
  }
}

TEST_F(ServedCalls, DateTimesBooleansAndDoublesComeBack) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  wire::Reply reply;
  ASSERT_EQ(client.call(kReals,
                        {{RUX_ARG_ARRAY, std::optional<wire::WireElements>(Reals{1.5, 40000.25})},
                         outValue(RUX_ARG_BOOL_OUT), outValue(RUX_ARG_DOUBLE_OUT), outValue(RUX_ARG_ARRAY_OUT)},
                        &reply),
            HQ_OK);
  ASSERT_EQ(reply.outputs.size(), 3u);
  EXPECT_EQ(valueAt<bool>(reply, 0), true);
  EXPECT_EQ(valueAt<double>(reply, 1), 40001.75);
  EXPECT_EQ(valueAt<std::optional<wire::WireElements>>(reply, 2),
            std::optional<wire::WireElements>(Reals{3.0, 80000.5}));
}

// Logging configuration entries arrive with both texts (an empty level too) and come back as
// the callee made them; a null array reaches it as null.
TEST_F(ServedCalls, LoggingConfigurationsCrossBothWays) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  using Pairs = std::vector<wire::LogConfigPair>;
  using Elements = std::optional<wire::WireElements>;
  struct Case {
    const char* name;
    Elements in, back;
  };
  wire::WireRef other;
  ASSERT_EQ(client.connection->query(client.root, kOtherIid, &other), HQ_OK);
  const Case cases[] = {
      {"entries", Pairs{{u"App.X", u"DEBUG"}, {u"Rux", u""}},
       Pairs{{u"Rux", u""}, {u"App.X", u"debug"}}},
      {"empty", Pairs{}, Pairs{}},
      {"null", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Reply reply;
    ASSERT_EQ(client.connection->call(other, indexOf(kLevels),
                                      {{RUX_ARG_ARRAY, c.in}, outValue(RUX_ARG_ARRAY_OUT)}, &reply),
              HQ_OK);
    ASSERT_EQ(reply.status, HQ_OK);
    EXPECT_EQ(valueAt<Elements>(reply, 0), c.back);
  }
}

TEST_F(ServedCalls, FailuresAndExceptionsReachTheCaller) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  struct Case {
    int32_t how;
    uint32_t status;
    std::optional<std::u16string> text, errorText, exceptionText;
    RuxUuid exceptionId;
    uint32_t exceptionCode;
  };
  const Case cases[] = {
      {0, HQ_OK, u"fine", std::nullopt, std::nullopt, {}, 0},
      {1, kFailedCode, std::nullopt, u"no clusters", std::nullopt, {}, 0},
      {2, wire::kExceptionStatus, std::nullopt, std::nullopt, u"no port", kRaisedId, kRaisedCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    wire::Reply reply;
    ASSERT_EQ(client.call(kFail, {{RUX_ARG_I32, c.how}, outValue(RUX_ARG_STRING_OUT)}, &reply), HQ_OK);
    EXPECT_EQ(reply.status, c.status);
    ASSERT_EQ(reply.outputs.size(), 1u);
    EXPECT_EQ(valueAt<std::optional<std::u16string>>(reply, 0), c.text);
    EXPECT_EQ(reply.errorText, c.errorText);
    EXPECT_EQ(reply.exceptionText, c.exceptionText);
    EXPECT_EQ(reply.exceptionId, c.exceptionId);
    EXPECT_EQ(reply.exceptionCode, c.exceptionCode);
  }
}

// The client's object: method 3 answers its argument times ten.
class Tenfold final : public transport::RemoteObject {
 public:
  Status invoke(transport::RemoteConnection&, uint16_t method,
                const std::vector<CallValue>& args, wire::Reply* reply) override {
    if (method != 3 || args.size() != 2) return HQ_E_RUX_NO_METHOD;
    reply->outputs.push_back({RUX_ARG_I32_OUT, std::get<int32_t>(args[0].data) * 10});
    ++calls;
    return HQ_OK;
  }
  std::shared_ptr<transport::RemoteObject> query(const RuxUuid&) override { return nullptr; }
  std::atomic<int> calls{0};
};

TEST_F(ServedCalls, AReferenceCallsBackAndComesBackAsTheCallersOwn) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  auto tenfold = std::make_shared<Tenfold>();
  wire::WireRef mine;
  ASSERT_EQ(client.connection->exportObject(tenfold, kOtherIid, &mine), HQ_OK);
  wire::Reply reply;
  ASSERT_EQ(client.call(kCallback,
                        {{RUX_ARG_INTERFACE, mine}, {RUX_ARG_I32, 4}, outValue(RUX_ARG_INTERFACE_OUT),
                         outValue(RUX_ARG_I32_OUT)},
                        &reply),
            HQ_OK);
  ASSERT_EQ(reply.status, HQ_OK);
  EXPECT_EQ(valueAt<int32_t>(reply, 1), 40);
  EXPECT_EQ(tenfold->calls.load(), 1);
  wire::WireRef back = valueAt<wire::WireRef>(reply, 0);
  EXPECT_EQ(back.origin, wire::kRefReceiverExport);
  EXPECT_EQ(back.exportId, mine.exportId);
  // The server hands back the use it held once the call's cells are gone.
  EXPECT_TRUE(eventually([&] { return client.connection->exportCount() == 0; }));
}

TEST_F(ServedCalls, QueryFindsTheOtherInterfaceAndReleaseForgetsIt) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  wire::WireRef other;
  ASSERT_EQ(client.connection->query(client.root, kOtherIid, &other), HQ_OK);
  wire::WireRef again;
  ASSERT_EQ(client.connection->query(client.root, kOtherIid, &again), HQ_OK);
  EXPECT_EQ(again.exportId, other.exportId);  // the same interface keeps its export id
  EXPECT_EQ(client.connection->query(client.root, kRaisedId, &again), HQ_E_RUX_NO_INTERFACE);
  wire::Reply reply;
  EXPECT_EQ(client.connection->call(other, indexOf(kPing), {}, &reply), HQ_OK);
  EXPECT_EQ(reply.status, HQ_OK);

  ASSERT_EQ(client.connection->release(other, 2), HQ_OK);
  ASSERT_EQ(client.connection->release(client.root), HQ_OK);
  EXPECT_EQ(client.connection->call(other, indexOf(kPing), {}, &reply), HQ_E_RUX_UNKNOWN_EXPORT);
  EXPECT_EQ(client.call(kScalars, {}, &reply), HQ_E_RUX_UNKNOWN_EXPORT);
  EXPECT_EQ(client.connection->ended(), HQ_OK);
}

TEST_F(ServedCalls, AReturnedReferenceIsExportedHoldingAUseTheReleaseGivesBack) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  wire::WireRef other;
  ASSERT_EQ(client.connection->query(client.root, kOtherIid, &other), HQ_OK);
  std::vector<wire::WireRef> made;
  for (int i = 0; i < 2; ++i) {
    wire::Reply reply;
    ASSERT_EQ(client.connection->call(other, indexOf(kMake), {outValue(RUX_ARG_INTERFACE_OUT)}, &reply),
              HQ_OK);
    ASSERT_EQ(reply.status, HQ_OK);
    made.push_back(valueAt<wire::WireRef>(reply, 0));
    EXPECT_EQ(made.back().origin, wire::kRefSenderExport);
    EXPECT_EQ(made.back().iid, kValuesIid);
    EXPECT_NE(made.back().exportId, 0u);
  }
  EXPECT_EQ(recording.face.uses.load(), 2u);  // one per export, the method's own handed back
  wire::Reply reply;
  EXPECT_EQ(client.connection->call(made[0], 3, {}, &reply), HQ_E_RUX_NO_METHOD);
  for (const wire::WireRef& ref : made) ASSERT_EQ(client.connection->release(ref), HQ_OK);
  EXPECT_TRUE(eventually([&] { return recording.face.uses.load() == 0u; }));
}

TEST_F(ServedCalls, CallsThatCannotBeServedAreRefusedAndTheConnectionStays) {
  Client client = connect();
  ASSERT_EQ(client.status, HQ_OK);
  struct Case {
    const char* name;
    uint16_t index;
    std::vector<CallValue> args;
    Status status;
  };
  const Case cases[] = {
      {"a slot without a stub", indexOf(kNoStub), {}, HQ_E_RUX_NO_METHOD},
      {"an index of no method", 42, {}, HQ_E_RUX_NO_METHOD},
      {"the runtime's own index", 1, {}, HQ_E_RUX_NO_METHOD},
      {"too few arguments", indexOf(kFail), {}, HQ_E_RUX_VALUE_KIND},
      {"an argument of another kind", indexOf(kFail),
       {{RUX_ARG_I64, int64_t{1}}, outValue(RUX_ARG_STRING_OUT)}, HQ_E_RUX_VALUE_KIND},
      {"an array of another element kind", indexOf(kReals),
       {{RUX_ARG_ARRAY, std::optional<wire::WireElements>(Ids{kSomeId})}, outValue(RUX_ARG_BOOL_OUT),
        outValue(RUX_ARG_DOUBLE_OUT), outValue(RUX_ARG_ARRAY_OUT)},
       HQ_E_RUX_VALUE_KIND},
      {"a handed-back reference this side never exported", indexOf(kCallback),
       {{RUX_ARG_INTERFACE, wire::WireRef{wire::kRefReceiverExport, 77, kValuesIid}},
        {RUX_ARG_I32, 1}, outValue(RUX_ARG_INTERFACE_OUT), outValue(RUX_ARG_I32_OUT)},
       HQ_E_RUX_UNKNOWN_EXPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Reply reply;
    EXPECT_EQ(client.connection->call(client.root, c.index, c.args, &reply), c.status);
  }
  EXPECT_EQ(recording.calls.load(), 0);
  wire::Reply reply;
  EXPECT_EQ(client.call(kFail, {{RUX_ARG_I32, 0}, outValue(RUX_ARG_STRING_OUT)}, &reply), HQ_OK);
  EXPECT_EQ(recording.calls.load(), 1);
}

TEST_F(ServedCalls, ManyThreadsCallAtOnceOnSeveralConnections) {
  constexpr int kConnections = 3, kThreads = 4, kCalls = 50;
  std::vector<Client> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(connect());
    ASSERT_EQ(clients.back().status, HQ_OK);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kConnections * kThreads; ++t)
    threads.emplace_back([&, t] {
      Client& client = clients[t % kConnections];
      for (int i = 0; i < kCalls; ++i) {
        wire::Reply reply;
        std::vector<CallValue> args = {{RUX_ARG_BOOL, true},   {RUX_ARG_I32, t},
                                       {RUX_ARG_I64, int64_t{i}}, {RUX_ARG_UUID, kSomeId},
                                       outValue(RUX_ARG_I32_OUT),    outValue(RUX_ARG_UUID_OUT)};
        Status status = client.call(kScalars, std::move(args), &reply);
        if (status != HQ_OK || valueAt<int32_t>(reply, 0) != t + i + 1) ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(recording.calls.load(), kConnections * kThreads * kCalls);
}

}  // namespace
}  // namespace hq::testing

#include "platform/rux/transport/class_proxy.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rux/transport/tests/session_fixture.h"

namespace hq::transport {
namespace {

using namespace testing;
using wire::CallValue;
using wire::WireData;
using wire::WireElements;
using wire::WireRef;
using Texts = std::vector<std::u16string>;
using Ids = std::vector<RuxUuid>;

// A class with one method per argument kind, described as class modules describe theirs.
namespace echo {

inline constexpr RuxUuid kEcho0 = ruxUuidFromText("0E0E0E0E-0000-4000-8000-000000000000");
inline constexpr RuxUuid kEcho1 = ruxUuidFromText("0E0E0E0E-0000-4000-8000-000000000001");
inline constexpr RuxUuid kOther = ruxUuidFromText("0E0E0E0E-0000-4000-8000-000000000002");
inline constexpr RuxUuid kEvents = ruxUuidFromText("0E0E0E0E-0000-4000-8000-000000000003");
inline constexpr RuxUuid kFailure = ruxUuidFromText("0E0E0E0E-0000-4000-8000-0000000000FF");
inline constexpr uint32_t kFailureCode = 0x80047001;

constexpr RuxParamDesc p(std::string_view label, uint32_t kind, uint32_t element = 0) {
  return {label, kind, element};
}
using V = RuxStubVariant;
using T = RuxTraceForm;

inline constexpr std::array<RuxMethodDesc, 14> kMethods = {{
    {"Echo.Flag", "Flag", false, V::kPlain, T::kFull,
     {p(" in=", RUX_ARG_BOOL), p(" out=", RUX_ARG_BOOL_OUT)}},
    {"Echo.Number", "Number", false, V::kPlain, T::kFull,
     {p(" in=", RUX_ARG_I32), p(" out=", RUX_ARG_I32_OUT)}},
    {"Echo.Wide", "Wide", false, V::kPlain, T::kFull,
     {p(" in=", RUX_ARG_I64), p(" decimal=", RUX_ARG_STRING_OUT)}},
    {"Echo.Text", "Text", false, V::kPlain, T::kFull,
     {p(" in=", RUX_ARG_STRING), p(" out=", RUX_ARG_STRING_OUT)}},
    {"Echo.Id", "Id", false, V::kPlain, T::kFull,
     {p(" in=", RUX_ARG_UUID), p(" out=", RUX_ARG_UUID_OUT)}},
    {"Echo.Texts", "Texts", false, V::kPlain, T::kFull,
     {p(" in=", RUX_ARG_ARRAY, RUX_ARRAY_STRING), p(" out=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING)}},
    {"Echo.Ids", "Ids", false, V::kPlain, T::kFull,
     {p(" in=", RUX_ARG_ARRAY, RUX_ARRAY_UUID), p(" out=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_UUID)}},
    {"Echo.Half", "Half", false, V::kPlain, T::kFull,
     {p(" in=", RUX_ARG_I32), p(" half=", RUX_ARG_DOUBLE_OUT)}},
    {"Echo.Times", "Times", false, V::kPlain, T::kFull,
     {p(" times=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_DATE_TIME)}},
    {"Echo.Self", "Self", false, V::kInterfaceResult, T::kFull,
     {p(" self=", RUX_ARG_INTERFACE_OUT)}},
    {"Echo.Take", "Take", false, V::kInterfaceArgument, T::kFull,
     {p(" ref=", RUX_ARG_INTERFACE), p(" held=", RUX_ARG_BOOL_OUT)}},
    {"Echo.Fail", "Fail", false, V::kPlain, T::kFull, {p(" text=", RUX_ARG_STRING_OUT)}},
    {"Echo.Local", "Local", false, V::kNone, T::kFull, {p(" request=", RUX_ARG_LOCAL)}},
    {"Other.Number", "OtherNumber", false, V::kPlain, T::kFull,
     {p(" in=", RUX_ARG_I32), p(" out=", RUX_ARG_I32_OUT)}},
}};

inline constexpr std::array<RuxInterfaceDesc, 4> kInterfaces = {{
    {"Echo", 0, kEcho0, false, -1,
     {{{3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}, {10, 7}}},
     {{{11, "EchoFailed", kFailure, kFailureCode}}}},
    {"Echo", 1, kEcho1, false, 0, {{{12, 8}, {13, 9}, {14, 10}, {15, 11}, {16, 12}}}},
    {"Other", 0, kOther, false, -1, {{{3, 13}}}},
    {"EchoEvents", 0, kEvents, true, -1, {}, {}, {{{3, "Echoed", {}}}}},
}};

inline constexpr RuxClassDesc kClass = {
    "Echo", ruxUuidFromText("0E0E0E0E-0000-4000-8000-0000000000C0"), kMethods, kInterfaces};

}  // namespace echo

// One interface of the echo component: answers each method from its inputs.
class EchoFacet final : public RemoteObject {
 public:
  explicit EchoFacet(size_t row) : row_(row) {}

  Status invoke(RemoteConnection& connection, uint16_t method,
                const std::vector<CallValue>& args, wire::Reply* reply) override {
    int slot = ruxSlotAt(echo::kClass, row_, method);
    if (slot < 0) return HQ_E_RUX_NO_METHOD;
    const RuxMethodDesc& desc = echo::kClass.methods[slot];
    if (args.size() != desc.paramCount()) return HQ_E_RUX_VALUE_KIND;
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i].kind != desc.params[i].kind) return HQ_E_RUX_VALUE_KIND;
    received = args;
    auto answer = [&](uint32_t kind, WireData data) {
      reply->outputs.push_back({kind, std::move(data)});
    };
    switch (slot) {
      case 2: answer(RUX_ARG_STRING_OUT, std::optional<std::u16string>(decimal(args[0]))); break;
      case 7: answer(RUX_ARG_DOUBLE_OUT, std::get<int32_t>(args[0].data) / 2.0); break;
      case 8: answer(RUX_ARG_ARRAY_OUT, std::optional<WireElements>(std::vector{1.5, 2.5})); break;
      case 9: {
        WireRef self;
        connection.exportObject(shared_from(), interfaceId(), &self);
        answer(RUX_ARG_INTERFACE_OUT, self);
        break;
      }
      case 10: answer(RUX_ARG_BOOL_OUT, std::get<WireRef>(args[0].data).exportId != 0); break;
      case 11:
        reply->status = wire::kExceptionStatus;
        reply->exceptionId = echo::kFailure;
        reply->exceptionCode = echo::kFailureCode;
        reply->exceptionText = u"asked to fail";
        break;
      case 13: answer(RUX_ARG_I32_OUT, -std::get<int32_t>(args[0].data)); break;
      default: answer(args[0].kind + RUX_ARG_OUT_OFFSET, args[0].data);  // the input, echoed
    }
    return HQ_OK;
  }

  std::shared_ptr<RemoteObject> query(const RuxUuid& iid) override {
    int row = ruxRowOf(echo::kClass, iid);
    if (row < 0) return nullptr;
    auto facet = std::make_shared<EchoFacet>(size_t(row));
    facet->self_ = facet;
    return facet;
  }

  static std::shared_ptr<EchoFacet> make(size_t row) {
    auto facet = std::make_shared<EchoFacet>(row);
    facet->self_ = facet;
    return facet;
  }

  std::vector<CallValue> received;

 private:
  static std::u16string decimal(const CallValue& value) {
    std::string text = std::to_string(std::get<int64_t>(value.data));
    return {text.begin(), text.end()};
  }
  std::shared_ptr<RemoteObject> shared_from() { return self_.lock(); }
  const RuxUuid& interfaceId() const { return echo::kClass.interfaces[row_].iid; }

  size_t row_;
  std::weak_ptr<EchoFacet> self_;
};

ProxyMethod found(std::string_view name, std::string_view itf = {}) {
  ProxyMethod method;
  std::string why;
  EXPECT_EQ(findProxyMethod(echo::kClass, name, itf, &method, &why), HQ_OK) << why;
  return method;
}

TEST(ClassProxyLookup, MethodsAreFoundByNameAndInterface) {
  struct Case {
    std::string_view name, itf;
    Status status;
    size_t row, slot;
    uint16_t index;
  } cases[] = {
      {"Flag", "", HQ_OK, 0, 0, 3},
      {"Flag", "Echo_1_1", HQ_OK, 1, 0, 3},  // inherited, through the version asked for
      {"Times", "", HQ_OK, 1, 8, 12},
      {"Times", "Echo", HQ_OK, 1, 8, 12},
      {"Number", "Other", HQ_OK, 2, 13, 3},
      {"OtherNumber", "", HQ_OK, 2, 13, 3},  // the trace name tells the two apart
      {"Number", "", HQ_E_INVALID_ARG, 0, 0, 0},
      {"Times", "Echo_1_0", HQ_E_RUX_NO_METHOD, 0, 0, 0},
      {"Local", "", HQ_E_RUX_NO_METHOD, 0, 0, 0},  // stays in-process
      {"Echoed", "", HQ_E_RUX_NO_METHOD, 0, 0, 0},  // an event, not a method
      {"Flag", "Nowhere", HQ_E_RUX_NO_METHOD, 0, 0, 0},
      {"flag", "", HQ_E_RUX_NO_METHOD, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::string(c.itf));
    ProxyMethod method;
    std::string why;
    ASSERT_EQ(findProxyMethod(echo::kClass, c.name, c.itf, &method, &why), c.status);
    if (c.status != HQ_OK) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(method.row, c.row);
    EXPECT_EQ(method.slot, c.slot);
    EXPECT_EQ(method.index, c.index);
  }
  std::string why;
  ProxyMethod method;
  findProxyMethod(echo::kClass, "Number", "", &method, &why);
  EXPECT_EQ(why, "Number names several methods: Echo_1_0.Number Other_1_0.Number (OtherNumber)");
  findProxyMethod(echo::kClass, "Flag", "Nowhere", &method, &why);
  EXPECT_EQ(why, "the class has no interface Nowhere");
}

TEST(ClassProxyLookup, TheListHoldsEveryCallableMethodOfEveryIncomingVersion) {
  std::vector<ProxyMethod> methods = ruxProxyMethods(echo::kClass);
  ASSERT_EQ(methods.size(), 8u + 8u + 4u + 1u);  // Local is left out of Echo_1_1
  EXPECT_EQ(methods[8].row, 1u);
  EXPECT_EQ(methods[8].slot, 0u);  // what version 1 inherits comes first
  for (const ProxyMethod& each : methods) EXPECT_NE(each.slot, 12u);
  EXPECT_EQ(ruxInterfaceVersionName(echo::kInterfaces[1]), "Echo_1_1");
  EXPECT_EQ(ruxMethodName(echo::kMethods[13]), "Number");
}

TEST(ClassProxyValues, InputsAreCheckedAgainstTheirDescribedKinds) {
  struct Case {
    const char* name;
    std::vector<WireData> inputs;
    Status status;
  } cases[] = {
      {"Flag", {true}, HQ_OK},
      {"Flag", {int32_t(1)}, HQ_E_RUX_VALUE_KIND},
      {"Number", {int32_t(-7)}, HQ_OK},
      {"Number", {int64_t(7)}, HQ_E_RUX_VALUE_KIND},
      {"Wide", {int64_t(1) << 40}, HQ_OK},
      {"Text", {std::optional<std::u16string>(u"x")}, HQ_OK},
      {"Text", {std::optional<std::u16string>()}, HQ_OK},  // a null text
      {"Text", {uuidOf(1)}, HQ_E_RUX_VALUE_KIND},
      {"Id", {uuidOf(1)}, HQ_OK},
      {"Texts", {std::optional<WireElements>(Texts{u"a", u"b"})}, HQ_OK},
      {"Texts", {std::optional<WireElements>()}, HQ_OK},
      {"Texts", {std::optional<WireElements>(Ids{uuidOf(1)})}, HQ_E_RUX_VALUE_KIND},
      {"Ids", {std::optional<WireElements>(Ids{uuidOf(1)})}, HQ_OK},
      {"Take", {WireRef{}}, HQ_OK},
      {"Take", {WireRef{wire::kRefSenderExport, 0, uuidOf(1)}}, HQ_E_RUX_VALUE_KIND},
      {"Times", {}, HQ_OK},
      {"Times", {int32_t(1)}, HQ_E_INVALID_ARG},
      {"Number", {}, HQ_E_INVALID_ARG},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RuxMethodDesc& method = found(c.name, "Echo").method();
    std::vector<CallValue> values;
    std::string why;
    ASSERT_EQ(buildCallValues(method, c.inputs, &values, &why), c.status) << why;
    if (c.status != HQ_OK) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    ASSERT_EQ(values.size(), method.paramCount());
    size_t next = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].kind, method.params[i].kind);
      if (ruxArgIsOutput(values[i].kind))
        EXPECT_TRUE(std::holds_alternative<std::monostate>(values[i].data));
      else
        EXPECT_EQ(values[i].data, c.inputs[next++]);
    }
  }
  std::vector<CallValue> values;
  std::string why;
  buildCallValues(found("Number", "Echo").method(), {}, &values, &why);
  EXPECT_EQ(why, "Number takes 1 argument, not 0");
  buildCallValues(found("Texts").method(), {int32_t(1)}, &values, &why);
  EXPECT_EQ(why, "in is not a value of its described kind");
}

TEST(ClassProxyValues, RepliesAreReadByTheDescribedOutputs) {
  auto reply = [](uint32_t status, std::vector<CallValue> outputs) {
    wire::Reply r;
    r.status = status;
    r.outputs = std::move(outputs);
    return r;
  };
  const std::optional<WireElements> texts(Texts{u"a"});
  struct Case {
    const char* name;
    wire::Reply reply;
    Status status;
  } cases[] = {
      {"Texts", reply(0, {{RUX_ARG_ARRAY_OUT, texts}}), HQ_OK},
      {"Texts", reply(0, {{RUX_ARG_ARRAY_OUT, std::optional<WireElements>()}}), HQ_OK},
      {"Texts", reply(0, {{RUX_ARG_ARRAY_OUT, std::optional<WireElements>(Ids{})}}),
       HQ_E_RUX_VALUE_KIND},
      {"Texts", reply(0, {{RUX_ARG_STRING_OUT, std::optional<std::u16string>()}}),
       HQ_E_RUX_VALUE_KIND},
      {"Texts", reply(0, {}), HQ_E_RUX_VALUE_KIND},
      {"Texts", reply(0, {{RUX_ARG_ARRAY_OUT, texts}, {RUX_ARG_ARRAY_OUT, texts}}),
       HQ_E_RUX_VALUE_KIND},
      {"Texts", reply(6, {}), HQ_OK},  // a refused call may send no outputs
      {"Texts", reply(6, {{RUX_ARG_ARRAY_OUT, std::optional<WireElements>()}}), HQ_OK},
      {"Times", reply(8, {}), HQ_OK},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyMethod method = found(c.name);
    size_t sent = c.reply.outputs.size();
    ProxyResult result;
    ASSERT_EQ(readReply(method, std::move(c.reply), &result), c.status);
    if (c.status != HQ_OK) continue;
    ASSERT_EQ(result.outputs.size(), sent);
    for (const ProxyOutput& output : result.outputs)
      EXPECT_EQ(output.param->kind, output.value.kind);
  }
}

class ClassProxyCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerEndpoint endpoint;
    endpoint.clsid = kClass;
    endpoint.root = facet_;
    endpoint.rootIid = echo::kEcho0;
    pair_ = openPair(endpoint, PlainHello());
    ASSERT_EQ(pair_.clientStatus, HQ_OK);
    proxy_ = std::make_unique<ClassProxy>(echo::kClass, *pair_.client, pair_.root);
  }
  void TearDown() override {
    proxy_.reset();
    pair_.client->close();
  }

  ProxyResult call(std::string_view name, std::vector<WireData> inputs, Status expected = HQ_OK,
                   std::string_view itf = "Echo") {
    std::vector<CallValue> args;
    std::string why;
    ProxyMethod method = found(name, itf);
    EXPECT_EQ(buildCallValues(method.method(), std::move(inputs), &args, &why), HQ_OK) << why;
    ProxyResult result;
    EXPECT_EQ(proxy_->call(method, std::move(args), &result), expected);
    return result;
  }

  std::shared_ptr<EchoFacet> facet_ = EchoFacet::make(0);
  SessionPair pair_;
  std::unique_ptr<ClassProxy> proxy_;
};

TEST_F(ClassProxyCalls, EveryKindCrossesAndComesBackAsDescribed) {
  const RuxUuid id = ruxUuidFromText("12345678-9ABC-DEF0-1122-334455667788");
  struct Case {
    const char* name;
    std::vector<WireData> inputs;
    WireData output;
  } cases[] = {
      {"Flag", {true}, true},
      {"Flag", {false}, false},
      {"Number", {int32_t(-2147483647 - 1)}, int32_t(-2147483647 - 1)},
      {"Wide", {int64_t(-9007199254740993)},
       std::optional<std::u16string>(u"-9007199254740993")},
      {"Text", {std::optional<std::u16string>(u"h\u00e9llo \U0001F600")},
       std::optional<std::u16string>(u"h\u00e9llo \U0001F600")},
      {"Text", {std::optional<std::u16string>()}, std::optional<std::u16string>()},
      {"Id", {id}, id},
      {"Texts", {std::optional<WireElements>(Texts{u"a", u"", u"c"})},
       std::optional<WireElements>(Texts{u"a", u"", u"c"})},
      {"Texts", {std::optional<WireElements>(Texts{})}, std::optional<WireElements>(Texts{})},
      {"Ids", {std::optional<WireElements>(Ids{id, uuidOf(3)})},
       std::optional<WireElements>(Ids{id, uuidOf(3)})},
      {"Half", {int32_t(5)}, 2.5},
      {"Times", {}, std::optional<WireElements>(std::vector{1.5, 2.5})},
      {"Take", {WireRef{}}, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyResult result = call(c.name, c.inputs);
    EXPECT_EQ(result.status, 0u);
    ASSERT_EQ(result.outputs.size(), 1u);
    EXPECT_EQ(result.outputs[0].value.data, c.output);
  }
  // The server saw the inputs with the described kinds and the outputs declared between them.
  call("Number", {int32_t(4)});
  ASSERT_EQ(facet_->received.size(), 2u);
  EXPECT_EQ(facet_->received[0].kind, uint32_t(RUX_ARG_I32));
  EXPECT_EQ(facet_->received[1].kind, uint32_t(RUX_ARG_I32_OUT));
}

TEST_F(ClassProxyCalls, InterfacesAreAskedForOnceAndReleasedWithTheProxy) {
  EXPECT_EQ(call("Number", {int32_t(3)}, HQ_OK, "Other").outputs[0].value.data,
            WireData(int32_t(-3)));
  EXPECT_EQ(call("Times", {}).status, 0u);
  EXPECT_EQ(call("Half", {int32_t(1)}, HQ_OK, "Echo_1_1").status, 0u);
  EXPECT_EQ(pair_.server->exportCount(), 3u);  // the root and two interfaces asked for
  proxy_.reset();
  // A release is not answered: a call after them is served once they all took effect.
  wire::Reply none;
  pair_.client->call(pair_.root, 3, {}, &none);
  EXPECT_EQ(pair_.server->exportCount(), 0u);
}

TEST_F(ClassProxyCalls, ReferencesAndExceptionsComeBackAsDescribed) {
  ProxyResult self = call("Self", {});
  ASSERT_EQ(self.outputs.size(), 1u);
  WireRef ref = std::get<WireRef>(self.outputs[0].value.data);
  EXPECT_EQ(ref.iid, echo::kEcho1);
  EXPECT_EQ(pair_.client->release(ref), HQ_OK);

  ProxyResult failed = call("Fail", {});
  EXPECT_EQ(failed.status, wire::kExceptionStatus);
  EXPECT_EQ(failed.exceptionCode, echo::kFailureCode);
  EXPECT_EQ(failed.exceptionText, std::optional<std::u16string>(u"asked to fail"));
  ASSERT_NE(failed.exception, nullptr);  // declared by the version it extends
  EXPECT_EQ(failed.exception->name, "EchoFailed");
  EXPECT_TRUE(failed.outputs.empty());
}

TEST_F(ClassProxyCalls, TheServersRefusalsAreTheCallsStatus) {
  ProxyMethod number = found("Number", "Echo");
  ProxyResult result;
  EXPECT_EQ(proxy_->call(number, {}, &result), HQ_E_RUX_VALUE_KIND);
  ProxyMethod unknown = number;
  unknown.index = 2;  // the runtime's own Release: no method a caller may call
  EXPECT_EQ(proxy_->call(unknown, {}, &result), HQ_E_RUX_NO_METHOD);
  pair_.server->close();
  std::vector<CallValue> args;
  std::string why;
  buildCallValues(number.method(), {int32_t(1)}, &args, &why);
  EXPECT_EQ(proxy_->call(number, args, &result), HQ_E_CLOSED);
}

}  // namespace
}  // namespace hq::transport

// What a launched server reports and reads of itself: its process id, its cost, its client's
// user name and its one-time listen parameters.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/tests/lsa_fixture.h"

namespace hq::testing {
namespace {

class LsaValues : public LsaFixture {
 protected:
  std::vector<std::u16string> elements(const RuxArray* array) {
    std::vector<std::u16string> out;
    for (uint64_t i = 0; array && i < array->count; ++i)
      out.push_back(array->strings()[i] ? textOf(array->strings()[i]) : u"");
    return out;
  }
  Status listenParameters(ChildRec* child, std::vector<std::u16string>* values) {
    RuxUuid id = idOf(child);
    RuxArray* out = reinterpret_cast<RuxArray*>(1);  // a failed call leaves null, not this
    Status status = shtcLsaGetListenParameters(&component, &ctx, &id, &out);
    *values = elements(out);
    if (out) ctx.ctxOps->freeArray(&ctx, 1, 1, RUX_ARRAY_STRING, 0, out);
    return status;
  }
};

// The reported id is kept; it is logged only when it is not the process started.
TEST_F(LsaValues, ProcessIdentifierKeepsTheIdAndLogsADifference) {
  struct Case {
    const char* what;
    const char16_t* started;  // the process id text of the start, or none
    int64_t reported;
    bool logged;
  } const cases[] = {
      {"same", u"4242", 4242, false},
      {"another", u"4242", 4300, true},
      {"nothing started yet", nullptr, 4300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRec* child = addChild();
    if (c.started) child->processIdText = poolTextCopy(state.pool, c.started, 4);
    logger.records.clear();
    RuxUuid id = idOf(child);
    EXPECT_EQ(shtcLsaProcessIdentifier(&component, &ctx, &id, c.reported), HQ_OK);
    EXPECT_EQ(child->reportedPid.load(), uint64_t(c.reported));
    EXPECT_EQ(logged(SHTC_MSG_PROCESS_ID, LOG_INFO), c.logged);
    state.launchedServers->hqMapClear();
  }
}

TEST_F(LsaValues, CostReachesTheBalancerOfABalancedServerOnly) {
  ChildRec* child = addChild();
  RuxUuid id = idOf(child);
  EXPECT_EQ(shtcLsaCost(&component, &ctx, &id, 1234), HQ_OK);
  ASSERT_EQ(balancer.calls.size(), 1u);
  EXPECT_EQ(balancer.calls[0].name, "report data");
  EXPECT_EQ(balancer.calls[0].value, 1234);
  EXPECT_EQ(std::memcmp(balancer.calls[0].id, child->serverUuid, 16), 0);
  balancer.reportStatus = HQ_E_NOT_SUPPORTED;
  EXPECT_EQ(shtcLsaCost(&component, &ctx, &id, 5), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(ctx.resultCode, HQ_E_NOT_SUPPORTED);
  balancer.calls.clear();
  logical.isLoadBalanced = 0;
  EXPECT_EQ(shtcLsaCost(&component, &ctx, &id, 5), HQ_OK);
  EXPECT_TRUE(balancer.calls.empty());
  EXPECT_EQ(logical.lastAccessTime, 0.0);
}

TEST_F(LsaValues, ClientUserNameIsTheLaunchingClientsOrEmpty) {
  for (const char16_t* user : {u"alice", static_cast<const char16_t*>(nullptr)}) {
    ChildRec* child = addChild(user);
    RuxUuid id = idOf(child);
    RuxString* out = nullptr;
    EXPECT_EQ(shtcLsaGetClientUserName(&component, &ctx, &id, &out), HQ_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(textOf(out), user ? user : u"");
    ctx.ctxOps->freeString(&ctx, 1, out);
    state.launchedServers->hqMapClear();
  }
}

// Handed out once: the last of the two texts first, an unset text as an empty element; the
// second call fails at FATAL and hands out nothing.
TEST_F(LsaValues, ListenParametersGoOutOnce) {
  SslOptions ssl{};
  struct Case {
    const char* what;
    bool hasOptions;
    const char16_t* extra1;
    const char16_t* extra2;
    std::vector<std::u16string> handed;
  } const cases[] = {
      {"no SSL options", false, nullptr, nullptr, {u"", u""}},
      {"both texts", true, u"first text", u"last text", {u"last text", u"first text"}},
      {"the first text only", true, u"first text", nullptr, {u"", u"first text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ssl.extra1 = const_cast<char16_t*>(c.extra1);
    ssl.extra1Length = c.extra1 ? std::char_traits<char16_t>::length(c.extra1) : 0;
    ssl.extra2 = const_cast<char16_t*>(c.extra2);
    ssl.extra2Length = c.extra2 ? std::char_traits<char16_t>::length(c.extra2) : 0;
    config.sslOptions = c.hasOptions ? &ssl : nullptr;
    ChildRec* child = addChild();
    std::vector<std::u16string> values;
    EXPECT_EQ(listenParameters(child, &values), HQ_OK);
    EXPECT_EQ(values, c.handed);
    EXPECT_FALSE(logged(HQ_E_LISTEN_PARAMS_USED, LOG_FATAL));
    EXPECT_EQ(listenParameters(child, &values), HQ_E_LISTEN_PARAMS_USED);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(ctx.resultCode, HQ_E_LISTEN_PARAMS_USED);
    EXPECT_TRUE(logged(HQ_E_LISTEN_PARAMS_USED, LOG_FATAL));
    logger.records.clear();
    state.launchedServers->hqMapClear();
  }
  config.sslOptions = nullptr;
}

}  // namespace
}  // namespace hq::testing

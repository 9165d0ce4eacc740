// What every LaunchedServerActivity method does before its work: who may call (in-process, the
// connection that registered the server, nobody else, administrators included), a configuration
// being refreshed, no configuration, an unknown server id, a record of an older configuration.
#include <functional>
#include <thread>

#include "hatcher/core/tests/lsa_fixture.h"
#include "runtime/testsupport/fixed_session.h"

namespace hq::testing {
namespace {

// One method, called for a server id; what it handed out is freed.
struct Method {
  const char* name;
  std::function<Status(Component*, CallCtx*, const RuxUuid*, RuxString*)> call;
};

std::vector<Method> methods() {
  return {
      {"ClientIn", shtcLsaClientIn},
      {"ClientOut", shtcLsaClientOut},
      {"Cost", [](Component* c, CallCtx* x, const RuxUuid* id, RuxString*) { return shtcLsaCost(c, x, id, 17); }},
      {"ProcessIdentifier",
       [](Component* c, CallCtx* x, const RuxUuid* id, RuxString*) { return shtcLsaProcessIdentifier(c, x, id, 99); }},
      {"GetClientUserName",
       [](Component* c, CallCtx* x, const RuxUuid* id, RuxString*) {
         RuxString* out = nullptr;
         Status status = shtcLsaGetClientUserName(c, x, id, &out);
         if (out) x->ctxOps->freeString(x, 1, out);
         return status;
       }},
      {"GetListenParameters",
       [](Component* c, CallCtx* x, const RuxUuid* id, RuxString*) {
         RuxArray* out = nullptr;
         Status status = shtcLsaGetListenParameters(c, x, id, &out);
         if (out) x->ctxOps->freeArray(x, 1, 1, RUX_ARRAY_STRING, 0, out);
         return status;
       }},
  };
}

class LsaPrologue : public LsaFixture {
 protected:
  Status run(const Method& method, const RuxUuid& id) {
    return method.call(&component, &ctx, &id, text(u"10.0.0.1"));
  }
  // Nothing of the record, the balancer or the logical server moved.
  void expectUntouched(const ChildRec* child) {
    EXPECT_EQ(child->clientCount.load(), 0);
    EXPECT_EQ(child->reconnectCount.load(), 0);
    EXPECT_EQ(child->listenParametersSent.load(), 0);
    EXPECT_EQ(child->reportedPid.load(), 0u);
    EXPECT_TRUE(balancer.calls.empty());
    EXPECT_EQ(logical.lastAccessTime, 0.0);
  }
};

// Who may act on a launched server: in-process callers and the connection that registered it.
// Any other connection is refused, whatever its rights, with a WARN line naming the caller and
// the method; a server that never registered a connection is served in-process only.
TEST_F(LsaPrologue, OnlyTheRegisteringConnectionOrInProcessCallersAreServed) {
  FixedSession administrator{u"root", 1};
  RuxSession* runtimeSession = ctx.session;
  struct Case {
    const char* who;
    uint64_t registered;  // the record's registration connection
    uint64_t caller;      // the call's connection
    bool administrator;
    bool served;
  } const cases[] = {
      {"in-process", kOwnConnection, 0, false, true},
      {"the registering connection", kOwnConnection, kOwnConnection, false, true},
      {"another connection, administrator", kOwnConnection, kOtherConnection, true, false},
      {"another connection", kOwnConnection, kOtherConnection, false, false},
      {"an unregistered server, in-process", 0, 0, false, true},
      {"an unregistered server, remote", 0, kOtherConnection, true, false},
  };
  for (const Method& method : methods()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method.name) + ", " + c.who);
      ChildRec* child = addChild();
      child->registrationConnection.store(c.registered);
      balancer.calls.clear();  // what the previous record's release told it
      ctx.connectionId = c.caller;
      ctx.session = c.administrator ? &administrator : runtimeSession;
      ctx.userName = c.administrator ? u"root" : u"mallory";
      ctx.userNameLength = c.administrator ? 4 : 7;
      ctx.resultCode = 0;
      logger.records.clear();
      Status status = run(method, idOf(child));
      if (c.served) {
        EXPECT_NE(status, HQ_E_PERMISSION_DENIED);
        EXPECT_FALSE(loggedText(u"refused", LOG_WARN));
      } else {
        EXPECT_EQ(status, HQ_E_PERMISSION_DENIED);
        EXPECT_EQ(ctx.resultCode, HQ_E_PERMISSION_DENIED);
        std::u16string name(method.name, method.name + std::strlen(method.name));
        EXPECT_TRUE(loggedText(name, LOG_WARN));
        EXPECT_TRUE(loggedText(c.administrator ? u"root" : u"mallory", LOG_WARN));
        expectUntouched(child);
      }
      logical.lastAccessTime = 0;
      state.launchedServers->hqMapClear();
    }
  }
  ctx.session = runtimeSession;
  ctx.userName = nullptr;
  ctx.userNameLength = 0;
}

// A refused caller cannot learn whether the record is current: the refusal comes first.
TEST_F(LsaPrologue, ARefusedCallerLearnsNothingOfAStaleRecord) {
  ChildRec* child = addChild();
  child->configGeneration = 0.5;
  ctx.connectionId = kOtherConnection;
  for (const Method& method : methods()) {
    SCOPED_TRACE(method.name);
    EXPECT_EQ(run(method, idOf(child)), HQ_E_PERMISSION_DENIED);
  }
  EXPECT_FALSE(logged(SHTC_E_SERVER_UNKNOWN, LOG_ERROR));
}

TEST_F(LsaPrologue, UnknownServersRefreshesAndOlderConfigurations) {
  ChildRec* child = addChild();
  RuxUuid unknown{{1, 2, 3}};
  for (const Method& method : methods()) {
    SCOPED_TRACE(method.name);
    clientSink.posts.clear();
    logger.records.clear();
    // An id nobody launched: posted and failed.
    EXPECT_EQ(run(method, unknown), SHTC_E_CONTEXT_503);
    EXPECT_EQ(ctx.resultCode, SHTC_E_CONTEXT_503);
    EXPECT_TRUE(posted(SHTC_E_CONTEXT_503));
    // A refresh holds the configuration lock: turned away at once, not waited for.
    state.configLock->hqLockAcquire(1, 1);
    Status status = HQ_OK;
    std::thread caller([&] {
      status = run(method, idOf(child));
    });
    caller.join();
    state.configLock->hqLockRelease();
    EXPECT_EQ(status, SHTC_E_SERVER_UNKNOWN);
    EXPECT_TRUE(logged(SHTC_E_SERVER_UNKNOWN, LOG_ERROR));
    // No configuration.
    state.config = nullptr;
    EXPECT_EQ(run(method, idOf(child)), SHTC_E_SERVER_UNKNOWN);
    state.config = &config;
    // A record of an older configuration.
    child->configGeneration = 0.5;
    logger.records.clear();
    EXPECT_EQ(run(method, idOf(child)), SHTC_E_SERVER_UNKNOWN);
    EXPECT_TRUE(logged(SHTC_E_SERVER_UNKNOWN, LOG_ERROR));
    child->configGeneration = state.generation.load();
  }
  EXPECT_TRUE(balancer.calls.empty());
  EXPECT_EQ(child->reportedPid.load(), 0u);
  EXPECT_EQ(child->listenParametersSent.load(), 0);
}

// The methods that act through the definition refuse a record that has none, as one whose
// definition went with a refresh.
TEST_F(LsaPrologue, ARecordWithoutDefinitionIsUnknownToTheBalancedMethods) {
  ChildRec* child = addChild();
  child->serverDef = nullptr;
  for (const Method& method : methods()) {
    SCOPED_TRACE(method.name);
    bool needsDefinition = std::string(method.name) == "ClientIn" ||
                           std::string(method.name) == "ClientOut" || std::string(method.name) == "Cost";
    EXPECT_EQ(run(method, idOf(child)) == SHTC_E_SERVER_UNKNOWN, needsDefinition);
  }
}

}  // namespace
}  // namespace hq::testing

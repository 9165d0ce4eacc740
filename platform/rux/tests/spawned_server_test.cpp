// A SpawnedServer hands out the launched server's own ServerAdministration, ServerInformation and
// ServerSessions: asked of the server, refused when it does not offer one or when the component
// holds no reference to it. Handed on to a remote caller of this process, such a reference passes
// the caller's calls to the launched server and brings its answers back.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <mutex>
#include <thread>

#include "hq/rux_remote.h"
#include "hq/rux_runtime_classes.h"
#include "platform/rux/tests/runtime_class_fixture.h"

namespace hq::testing {
namespace {

using ruxclasses::kSpawnedServer;
namespace admin = clusteradmin;

// A launched server as a remote interface in process: it offers the interfaces the test lists,
// each query handing out itself with one use more.
class FakeServer final : public RuxRemoteInterface {
 public:
  Status addRef(CallCtx* ctx, uint32_t* count) override { return counted.addRef(ctx, count); }
  Status release(CallCtx* ctx, uint32_t* count) override { return counted.release(ctx, count); }
  RuxRemoteInterface* asRemote() override { return this; }
  const RuxUuid& interfaceId() const override { return admin::kServerAdministration; }
  Status query(CallCtx*, const RuxUuid& iid, RuxRemoteInterface** out, uint32_t) override {
    asked = iid;
    for (const RuxUuid& each : offered)
      if (each == iid) {
        counted.addRef(nullptr, nullptr);
        *out = this;
        return HQ_OK;
      }
    return HQ_E_RUX_NO_INTERFACE;
  }
  Status call(CallCtx*, uint16_t, RuxRemoteValue*, uint32_t, uint32_t, RuxRemoteFault*) override {
    return HQ_E_NOT_SUPPORTED;
  }

  std::vector<RuxUuid> offered{admin::kServerAdministration, admin::kServerInformation};
  RuxUuid asked{};
  CountedInterface counted;
};

class SpawnedServerTest : public RuntimeClassFixture {
 protected:
  void SetUp() override {
    RuntimeClassFixture::SetUp();
    ctx = contextOf("tester");
    ASSERT_EQ(ctx.objOps->newCompRef(&hatcherClass, &ctx, &hatcher), HQ_OK);
  }
  void TearDown() override {
    EXPECT_EQ(hatcher->useCount.load(), 1u);
    ctx.objOps->destroyCompRef(&ctx, hatcher);
    hqRuxCtxEnd(&ctx);
    RuntimeClassFixture::TearDown();
  }
  // A SpawnedServer with the launched server's reference `launched` or its registration.
  RuxInterface* spawned(RuxInterface* launched, RuxPeerConnection* registration = nullptr) {
    hatcher->useCount.fetch_add(1);  // GetSpawnedServer lends it
    SpawnedServerInit init{};
    init.hatcher = hatcher;
    init.launched = launched;
    init.registration = registration;
    init.server = u"Sales";
    init.serverLength = 5;
    RuxInterface* made = nullptr;
    EXPECT_EQ(rux::newRuntimeReference(&ctx, kSpawnedServerClass.clsid, &init, kSpawnedServer,
                                       &made),
              HQ_OK);
    return made;
  }
  Status query(RuxInterface* spawned, const RuxUuid& iid, RuxInterface** out) {
    CompRef* ref = nullptr;
    size_t row = 0;
    EXPECT_TRUE(rux::runtimeInterfaceTarget(spawned, &ref, &row));
    return ctx.ctxOps->queryInterfaceOut(ref, &ctx, &iid, out);
  }

  CallCtx ctx{};
  CompRef* hatcher = nullptr;
};

TEST_F(SpawnedServerTest, QueriesHandOutTheLaunchedServersOwnInterfaces) {
  constexpr RuxUuid kElse = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000F1");
  FakeServer server;
  CountedInterface inProcess;
  struct Case {
    const char* what;
    RuxInterface* launched;
    RuxUuid iid;
    Status status;
  } const cases[] = {
      {"offered", &server, admin::kServerAdministration, HQ_OK},
      {"offered too", &server, admin::kServerInformation, HQ_OK},
      {"not offered", &server, admin::kServerSessions, HQ_E_RUX_NO_INTERFACE},
      {"none of the three", &server, kElse, HQ_E_RUX_NO_INTERFACE},
      {"no launched reference", nullptr, admin::kServerAdministration, HQ_E_NOT_SUPPORTED},
      {"a reference of this process", &inProcess, admin::kServerAdministration,
       HQ_E_RUX_NO_INTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.asked = {};
    RuxInterface* component = spawned(c.launched);
    ASSERT_NE(component, nullptr);
    RuxInterface* out = nullptr;
    EXPECT_EQ(query(component, c.iid, &out), c.status);
    EXPECT_EQ(out, c.status == HQ_OK ? &server : nullptr);
    if (c.launched == &server && !(c.iid == kElse)) {
      EXPECT_TRUE(server.asked == c.iid);
    }
    if (out) out->release(&ctx, nullptr);
    component->release(&ctx, nullptr);
    EXPECT_EQ(server.counted.uses.load(), 1u);
    EXPECT_EQ(inProcess.uses.load(), 1u);
  }
  // The class's own interface is still its own.
  RuxInterface* component = spawned(&server);
  RuxInterface* own = nullptr;
  EXPECT_EQ(query(component, kSpawnedServer, &own), HQ_OK);
  EXPECT_NE(own, nullptr);
  own->release(&ctx, nullptr);
  component->release(&ctx, nullptr);
  EXPECT_EQ(liveComponents(), 0u);
}

// --- Through the wire: hqcall -> this process -> the launched server --------------------------

constexpr RuxUuid kLaunchedClass = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000E7");
constexpr RuxUuid kHolderClsid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000E8");
constexpr RuxUuid kHolderIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000E9");

// The launched server's ServerAdministration: StopServer (8) is noted and answers 0; ListClients
// (6) answers one client.
class LaunchedAdmin final : public transport::RemoteObject {
 public:
  Status invoke(transport::RemoteConnection&, uint16_t method,
                const std::vector<wire::CallValue>& args, wire::Reply* reply) override {
    std::lock_guard lock(mutex);
    methods.push_back(method);
    reply->status = HQ_OK;
    if (method == admin::method::kListClients && args.size() == 3) {
      reply->outputs = {
          {RUX_ARG_ARRAY_OUT, std::optional<wire::WireElements>(std::vector<std::u16string>{u"alice"})},
          {RUX_ARG_ARRAY_OUT, std::optional<wire::WireElements>(std::vector<std::u16string>{u"host-1"})},
          {RUX_ARG_ARRAY_OUT, std::optional<wire::WireElements>(std::vector<double>{1.5})}};
    }
    return HQ_OK;
  }
  std::shared_ptr<RemoteObject> query(const RuxUuid&) override { return nullptr; }

  std::mutex mutex;
  std::vector<uint16_t> methods;
};

// The launched server's object: it offers ServerAdministration only.
class LaunchedRoot final : public transport::RemoteObject {
 public:
  Status invoke(transport::RemoteConnection&, uint16_t, const std::vector<wire::CallValue>&,
                wire::Reply*) override {
    return HQ_E_RUX_NO_METHOD;
  }
  std::shared_ptr<RemoteObject> query(const RuxUuid& iid) override {
    return iid == admin::kServerAdministration ? administration : nullptr;
  }
  std::shared_ptr<LaunchedAdmin> administration = std::make_shared<LaunchedAdmin>();
};

// A component that hands out the reference it was given (as GetSpawnedServer hands out its
// SpawnedServer), for a remote caller.
inline constexpr std::array<RuxMethodDesc, 1> kHolderMethods = {{
    {"Holder.Get", "Get", false, RuxStubVariant::kInterfaceResult, RuxTraceForm::kFull,
     {P{" spawned=", RUX_ARG_INTERFACE_OUT, 0, &kSpawnedServer}}},
}};
inline constexpr std::array<RuxInterfaceDesc, 1> kHolderInterfaces = {{
    {"Holder", 0, kHolderIid, false, -1, {{{3, 0}}}},
}};
inline constexpr RuxClassDesc kHolderClass{"Holder", kHolderClsid, kHolderMethods,
                                           kHolderInterfaces};

class Holder final : public rux::RuntimeComponent {
 public:
  static inline RuxInterface* held = nullptr;
  Status init(CallCtx*, void*) override { return HQ_OK; }
  Status call(CallCtx* ctx, size_t, ArgCell* cells) override {
    return rux::callSlot<kHolderClass, 0>(this, &Holder::get, ctx, cells);
  }

 private:
  Status get(CallCtx* ctx, RuxInterface** spawned) {
    held->addRef(ctx, nullptr);
    *spawned = held;
    return HQ_OK;
  }
};
inline constexpr rux::RuntimeClassEntry kHolderEntry{&kHolderClass,
                                                     rux::makeRuntimeComponent<Holder>};

TEST_F(SpawnedServerTest, ARemoteCallerReachesTheLaunchedServerThroughThisProcess) {
  // The launched server accepts the registration session on its end of the pair.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto root = std::make_shared<LaunchedRoot>();
  std::unique_ptr<transport::RemoteConnection> launchedSide;
  std::thread launched([&] {
    transport::ServerEndpoint endpoint;
    endpoint.clsid = kLaunchedClass;
    endpoint.root = root;
    endpoint.rootIid = kLaunchedClass;
    endpoint.knownPeer = true;
    transport::PeerIdentity peer;
    transport::acceptSession(transport::plainStream(fds[1]), {}, endpoint, {}, &launchedSide,
                             &peer);
  });
  RuxPeerConnection* registration = nullptr;
  ASSERT_EQ(openOutgoing(fds[0], kLaunchedClass, kRecordingClsid, &registration), HQ_OK);
  launched.join();

  RuxInterface* component = spawned(nullptr, registration);
  ASSERT_NE(component, nullptr);
  {  // in process too
    RuxInterface* direct = nullptr;
    EXPECT_EQ(query(component, admin::kServerAdministration, &direct), HQ_OK);
    if (direct) direct->release(&ctx, nullptr);
  }
  Holder::held = component;

  // Static: a served connection's thread drops the caller's exports of the holder when it ends,
  // which may come after this body; its class object must outlive that.
  static rux::RuntimeClassObject holderClass{kHolderEntry};
  ASSERT_EQ(ctx.objOps->registerClass(&ctx, &kHolderClsid, &holderClass), HQ_OK);
  CompRef* holder = nullptr;
  ASSERT_EQ(ctx.objOps->createByClsid(&ctx, &kHolderClsid, &holder), HQ_OK);
  ASSERT_EQ(ctx.objOps->registerComponent(&ctx, 1, holder), HQ_OK);
  {
    wire::Hello callerHello;
    helloFor(&callerHello, kHolderClsid);
    Client caller = connect(*served, callerHello);
    ASSERT_EQ(caller.status, HQ_OK);
    wire::Reply got;
    ASSERT_EQ(caller.connection->call(caller.root, 3, {{RUX_ARG_INTERFACE_OUT, {}}}, &got), HQ_OK);
    ASSERT_EQ(got.status, HQ_OK);
    wire::WireRef spawnedRef = std::get<wire::WireRef>(got.outputs.at(0).data);
    EXPECT_TRUE(spawnedRef.iid == kSpawnedServer);

    wire::WireRef adminRef, sessionsRef;
    ASSERT_EQ(caller.connection->query(spawnedRef, admin::kServerAdministration, &adminRef),
              HQ_OK);
    EXPECT_EQ(caller.connection->query(spawnedRef, admin::kServerSessions, &sessionsRef),
              HQ_E_RUX_NO_INTERFACE);
    wire::Reply stopped;
    ASSERT_EQ(caller.connection->call(adminRef, admin::method::kStopServer, {}, &stopped), HQ_OK);
    EXPECT_EQ(stopped.status, HQ_OK);
    wire::Reply clients;
    ASSERT_EQ(caller.connection->call(adminRef, admin::method::kListClients,
                                      {{RUX_ARG_ARRAY_OUT, {}},
                                       {RUX_ARG_ARRAY_OUT, {}},
                                       {RUX_ARG_ARRAY_OUT, {}}},
                                      &clients),
              HQ_OK);
    ASSERT_EQ(clients.outputs.size(), 3u);
    EXPECT_EQ(std::get<std::vector<std::u16string>>(
                  *std::get<std::optional<wire::WireElements>>(clients.outputs[0].data)),
              std::vector<std::u16string>{u"alice"});
    // A reference the caller holds cannot cross to the launched server.
    wire::WireRef handedBack = spawnedRef;
    handedBack.origin = wire::kRefReceiverExport;
    wire::Reply refused;
    EXPECT_EQ(caller.connection->call(adminRef, admin::method::kStopServer,
                                      {{RUX_ARG_INTERFACE, handedBack}}, &refused),
              HQ_E_RUX_VALUE_KIND);
    {
      std::lock_guard lock(root->administration->mutex);
      EXPECT_EQ(root->administration->methods,
                (std::vector<uint16_t>{admin::method::kStopServer, admin::method::kListClients}));
    }
    // Once the registration ended (the server went), the reference answers no more.
    registration->close();
    registration = nullptr;
    wire::Reply late;
    Status lateStatus = caller.connection->call(adminRef, admin::method::kStopServer, {}, &late);
    EXPECT_TRUE(lateStatus != HQ_OK || late.status != HQ_OK);
    caller.connection->release(adminRef);
    caller.connection->release(spawnedRef);
    caller.connection->close();
  }
  served->endAll();  // the caller's connection has let go of what it held here
  component->release(&ctx, nullptr);
  Holder::held = nullptr;
  EXPECT_EQ(ctx.objOps->registerComponent(&ctx, 0, holder), HQ_OK);
  holder->classObject->finalRelease(&ctx, holder);
  EXPECT_EQ(ctx.objOps->unregisterClass(&ctx, &kHolderClsid), HQ_OK);
  if (launchedSide) launchedSide->close();
}

}  // namespace
}  // namespace hq::testing

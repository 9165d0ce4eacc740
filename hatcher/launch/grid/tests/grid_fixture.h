// The launch fixture with a grid server: a ServerDef of a load-balanced grid logical server with
// its application server, on a listen port, in a configuration with a port bank, the grid double
// as the hatcher's hqegrid, a load-balancing record that consumes the published host as the
// processor does, and a cluster that names its servers. Launches run through the real launch
// driver (shtcLaunch) or the hosting program's launch on a port, for each grid kind.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/port_bank.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/activity/launched_servers.h"  // launch on a port: the helper links the core
#include "hatcher/core/start/listen_port.h"
#include "hatcher/launch/grid/obls_grid.h"
#include "hatcher/launch/services/obls_pool_service.h"
#include "hatcher/launch/tests/launch_fixture.h"
#include "hq/rux.h"
#include "runtime/guid/guid_text.h"
#include "runtime/testsupport/grid_double.h"

namespace hq::testing {

// The 36-unit text of a server key, as the grid service publishes it.
inline std::u16string keyText(const uint8_t key[16]) {
  char16_t text[kGuidTextLength];
  hqGuidToText16(reinterpret_cast<const Guid*>(key), text);
  return std::u16string(text, kGuidTextLength);
}

// A cluster member's record that does what the processor does with a grid server's host: adding
// the process reads the host published under its key text and removes it. Every call is recorded
// with the host it found or the status it was told.
class GridLb final : public LbServerEntries {
 public:
  struct Call {
    Call(std::string n, std::u16string k) : name(std::move(n)), key(std::move(k)) {}
    std::string name;
    std::u16string key;    // the key text of the server
    std::u16string host;   // add process, end pending launch: the host it consumed (empty: none)
    Status status = 0;     // end pending launch: the launch status
    int32_t kind = -1;     // report data: the value's kind
  };
  Status lbServerRedirectClient(StatusSink*, const char16_t*, uint32_t, LbClientWait*, LbRedirectAnswer*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status lbServerAddProcess(StatusSink*, const uint8_t key[16]) override {
    Call call{"add process", keyText(key)};
    takeHost(&call);
    record(call);
    if (onAdd) onAdd(key);
    return HQ_OK;
  }
  Status lbServerClientDisconnect(StatusSink*, const uint8_t key[16]) override {
    return record(Call{"client disconnect", keyText(key)});
  }
  Status lbServerAddClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) override { return HQ_OK; }
  Status lbServerRemoveClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) override { return HQ_OK; }
  Status lbServerReportData(StatusSink*, const uint8_t* key, const TypedValue* value) override {
    Call call{"report data", key ? keyText(key) : u""};
    call.kind = value ? int32_t(value->kind) : -1;
    return record(call);
  }
  Status lbServerPendingStop(StatusSink*, const uint8_t*, ServerDef*) override { return HQ_OK; }
  Status lbServerRegisterProcess(StatusSink*, const uint8_t*, uint16_t, int32_t) override { return HQ_OK; }
  Status lbServerEndPendingLaunch(StatusSink*, const uint8_t* key, Status status) override {
    Call call{"end pending launch", key ? keyText(key) : u""};
    call.status = status;
    if (key) takeHost(&call);
    return record(call);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Call& c : calls_) out.push_back(c.name);
    return out;
  }
  // Called after a process was added, on the launching thread (the server's Connect Back, say).
  std::function<void(const uint8_t key[16])> onAdd;

 private:
  // The host published under the call's key, taken as the processor takes it.
  static void takeHost(Call* call) {
    char16_t host[512];
    uint64_t size = sizeof host;
    if (hqKernel->hqNamedValueGet(call->key.c_str(), uint32_t(call->key.size()), HQ_NV_TEXT, host,
                                  &size) != HQ_OK)
      return;
    call->host.assign(host, size / 2);
    hqKernel->hqNamedValueRemove(call->key.c_str(), uint32_t(call->key.size()));
  }
  Status record(const Call& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return HQ_OK;
  }
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// The cluster of the grid logical server: its servers' host names, joined by ",".
class NamingCluster final : public LbClusterEntries {
 public:
  void destroy() override {}
  Status lbClusterCompleteUpdate(CallCtx*) override { return HQ_OK; }
  Status lbClusterPostAvailableEvent(CallCtx*) override { return HQ_OK; }
  Status lbClusterGetServerNames(CallCtx* ctx, const RuxString*, RuxString** names) override {
    if (namesAnswer) return namesAnswer;
    auto units = uint32_t(serverNames.size());
    if (Status status = ctx->ctxOps->newString(ctx, 1, units, names)) return status;
    std::memcpy((*names)->text(), serverNames.data(), units * sizeof(char16_t));
    return HQ_OK;
  }
  Status lbClusterCreateAdapter(CallCtx*, LbClusterAdapter**, LogicalServerDef*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  std::u16string serverNames = u"node1,node2";
  Status namesAnswer = HQ_OK;
};

class GridFixture : public LaunchFixture {
 protected:
  static constexpr uint16_t kPort = 8595;       // the definition's listen port
  static constexpr uint16_t kSlotPort = 8596;   // a multi-user server's port
  static constexpr uint16_t kBankPorts[] = {30101, 30102};

  void SetUp() override {
    LaunchFixture::SetUp();
    state.gridExtension = &grid;
    state.callbacks.state = &state;
    appServer.name = const_cast<char16_t*>(u"GridApp");
    appServer.nameLength = 7;
    logical.appServer = &appServer;
    logical.gridLaunch = 1;
    logical.gridSelected = 1;
    logical.isLoadBalanced = 1;
    logical.cluster = &cluster;
    def.lbServer = &lb;
    def.ownKind = 1;
    def.launchTimeoutMs = 5000;
    def.launchUser = const_cast<char16_t*>(u"alice");
    def.logicalServerName = logical.name;
    def.logicalServerNameLength = 7;
    listenPort.port = kPort;
    listenPort.servers = &def;
    def.listenPort = &listenPort;
    config.listenPorts = &listenPort;
    ASSERT_EQ(shtcPortBankCreate(&config, 2, &sink), HQ_OK);
    for (int32_t i = 0; i < 2; ++i) ASSERT_EQ(shtcPortBankAdd(&config, i, kBankPorts[i]), HQ_OK);
    slot.port = kSlotPort;
    LockAttrs lockAttrs{};
    slot.lock = kernel_->hqLockCreate(&lockAttrs, &sink, nullptr);  // as the definition parse makes it
  }
  void TearDown() override {
    grid.drain();
    drain();
    state.launchedServers->hqMapClear();
    if (def.launchService) def.launchService->destroy();
    def.launchService = nullptr;
    shtcPortBankDestroy(&config);
    config.listenPorts = nullptr;
    if (slot.lock) slot.lock->release();
    LaunchFixture::TearDown();
    EXPECT_EQ(grid.outstanding(), 0) << "a grid record was handed out and never given back";
  }

  // Makes the grid service of the definition for a kind (the kind follows the definition: port
  // slots for multi-user, a pooled logical server for pooled); null when the constructor refused.
  LaunchService* makeService(LaunchMode kind) {
    def.portSlotCount = kind == LaunchMode::kMultiUser ? 1 : 0;
    def.portSlots = kind == LaunchMode::kMultiUser ? &slot : nullptr;
    logical.pooled = kind == LaunchMode::kPooled;
    if (def.launchService) def.launchService->destroy();
    def.launchService = oblsGridCreate(&def, &config);
    return def.launchService;
  }
  // What the launch driver gets from each caller of a kind: a multi-user server's port; the
  // waiting client of a pooled or plain server; the hosts of the launch.
  LaunchArgs argsFor(LaunchMode kind, const char16_t* hosts = nullptr) {
    LaunchArgs args{};
    if (kind == LaunchMode::kMultiUser) args.port = kSlotPort;
    else args.client = &client;
    args.host = hosts;
    args.hostLength = hosts ? uint32_t(std::char_traits<char16_t>::length(hosts)) : 0;
    return args;
  }
  // One launch through the launch driver; key receives the new server's key.
  Status launch(const LaunchArgs& args) {
    std::memset(key, 0, sizeof key);
    return shtcLaunch(def.launchService, &args, key, &sink);
  }
  // The hosting program's launch on a port, as the balancing algorithms launch a multi-user
  // server; it waits for the server to connect back (connectBackOnAdd stands in for that). The
  // caller names the new server's key (a new one in key), as the algorithms do.
  Status launchOnPort(int32_t waitMs = -1, uint16_t port = kSlotPort) {
    kernel_->hqUuidCreate(key);
    return shtcCbLaunchOnPort(&state.callbacks, &sink, def.id, uint32_t(def.idLength), port, key, waitMs);
  }
  // The server connects back once its process is added: its launcher is woken with success.
  void connectBackOnAdd() {
    lb.onAdd = [this](const uint8_t added[16]) {
      MapNode* node = state.launchedServers->hqMapFind(HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(added), 16);
      if (!node) return;
      if (HostEvent* waiter = shtcChildTakeWaiter(static_cast<ChildRec*>(node->value)))
        waiter->hqEventPost(HQ_OK);
      state.launchedServers->hqMapUnhold(node);
    };
  }
  // Something is published under the key's text.
  bool published(const uint8_t of[16]) const {
    std::u16string name = keyText(of);
    char16_t host[64];
    uint64_t size = sizeof host;
    return kernel_->hqNamedValueGet(name.c_str(), uint32_t(name.size()), HQ_NV_TEXT, host, &size) !=
           HQ_E_VALUE_NOT_FOUND;
  }
  // The child of a key, held while f runs; false when it left the table.
  template <class F>
  bool withChild(const uint8_t of[16], F f) {
    MapNode* node = state.launchedServers->hqMapFind(HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(of), 16);
    if (!node) return false;
    f(static_cast<GridChildRec*>(node->value));
    state.launchedServers->hqMapUnhold(node);
    return true;
  }

  GridDouble grid;
  GridLb lb;
  NamingCluster cluster;
  AppServerRec appServer{};
  ListenPort listenPort{};
  ServerPortSlot slot{};
  FakeClient client;
  uint8_t key[16] = {};
};

}  // namespace hq::testing

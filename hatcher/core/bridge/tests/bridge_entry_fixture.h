// A Bridge conversation whose server definition (a cluster member, on port 4000 of a hatcher
// known as "thishost") is reached through the launch fixture's state and configuration: the
// entries that launch, redirect and reply run on it with a recording load balancer, a launch
// service that records what the launch was handed, and an authorization that grants the users a
// test names.
#pragma once

#include <new>
#include <set>
#include <string>
#include <vector>

#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/tests/ported_server_fixture.h"
#include "hatcher/core/tests/scripted_listener.h"
#include "hq/rux.h"

namespace hq::testing {

// What a launch was handed, read from the client it was given.
struct LaunchSeen {
  bool called = false;
  std::u16string user;  // "(none)" when the client gave none
  bool credential = false;
  uint32_t connectionId = 0;
  BridgeConversation* conversation = nullptr;
  std::u16string host;
};

// Starts no process: records the client, then fails with the test's status or makes a child.
class RecordingLaunchService final : public LaunchService {
 public:
  RecordingLaunchService(ServerDef* def, HatcherConfig* config) : def_(def), config_(config) {}
  Status destroy() override { return HQ_OK; }
  ServerDef* definition() const override { return def_; }
  HatcherConfig* configuration() const override { return config_; }
  Status prepareChild(CallCtx*, const LaunchArgs* args, uint8_t key[16], StatusSink*,
                      ChildRec** out) override {
    seen.called = true;
    uint32_t length = 0;
    const char16_t* user = args->client->user(&length);
    seen.user = user ? std::u16string(user, length) : u"(none)";
    seen.credential = args->client->credential() != nullptr;
    seen.connectionId = args->client->connectionId();
    seen.conversation = args->client->conversation();
    seen.host = args->host ? std::u16string(args->host, args->hostLength) : u"";
    if (failWith) return failWith;
    return shtcChildCreate(this, u"svc", nullptr, nullptr, key, SHTC_CHILD_IN_TABLE, out);
  }
  Status buildRequest(CallCtx*, ChildRec*, StatusSink*, LaunchRequest** out) override {
    void* block = config_->pool->hqPoolAlloc(sizeof(LaunchRequest), HQ_POOL_ZERO);
    *out = new (block) LaunchRequest{};
    return HQ_OK;
  }
  Status start(LaunchRequest*, StatusSink*) override { return HQ_OK; }
  bool startWaits() const override { return waits; }

  LaunchSeen seen;
  Status failWith = HQ_OK;
  bool waits = false;

 private:
  ServerDef* def_;
  HatcherConfig* config_;
};

// Grants READ_METADATA to the users named; records who was asked about.
class NamedUsersAuthorization final : public RuxAuthorization {
 public:
  Status authorizeCall(CallCtx*, uint8_t* isAdministrator, RuxSession*) override {
    *isAdministrator = 0;
    return HQ_OK;
  }
  Status checkPermission(CallCtx* ctx, uint32_t, RuxString**, uint32_t* count) override {
    uint32_t length = 0;
    const char16_t* user = ctx->session ? ctx->session->userName(&length) : nullptr;
    asked.push_back(user ? std::u16string(user, length) : u"(nobody)");
    if (!user || !granted.count(std::u16string(user, length))) *count = 0;
    return HQ_OK;
  }
  std::set<std::u16string> granted;
  std::vector<std::u16string> asked;
};

class HatcherUserSession final : public RuxSession {
 public:
  explicit HatcherUserSession(RuxAuthorization* authorization) : authorization_(authorization) {}
  void addRef() override {}
  void release() override {}
  RuxAuthorization* authorization() override { return authorization_; }
  const char16_t* userName(uint32_t* length) override {
    *length = 7;
    return u"hatcher";
  }

 private:
  RuxAuthorization* authorization_;
};

// What the listener's redirect answer was asked to send.
struct RedirectSeen {
  int calls = 0;
  std::u16string id, host, identity, credential;
  uint32_t port = 0;
  bool identityGiven = false, credentialGiven = false;
};

class BridgeEntryFixture : public PortedServerFixture {
 protected:
  void SetUp() override {
    setUpPorted(&service);
    logical.usable = 1;
    balancer.chosenId = u"A5X";
    balancer.chosenHost = u"thishost";
    balancer.chosenPort = 4000;
    runtimeSession_ = ctx.session;
    ctx.session = &session;
    connection.localPort = 4000;
    resetConversation();
  }
  void TearDown() override {
    if (conversation.replySink) conversation.replySink->release();
    ctx.session = runtimeSession_;
    PortedServerFixture::TearDown();
  }

  // A new request of the version given, its packet `length` bytes with the bytes set.
  void resetConversation(uint8_t major = 2, std::vector<std::pair<uint32_t, uint8_t>> bytes = {},
                         uint32_t length = 16) {
    if (conversation.replySink) conversation.replySink->release();
    conversation = BridgeConversation{};
    packet_.assign(length, 0);
    for (const auto& [at, value] : bytes) packet_[at] = value;
    conversation.packet = packet_.data();
    conversation.packetLength = length;
    conversation.versionMajor = major;
    conversation.fail = recordFail;
    conversation.redirect = recordRedirect;
    conversation.connection = &connection;
    conversation.state = &state;
    conversation.generation = state.generation.load();
    conversation.server = &def;
    conversation.details = &details;
    connection.reset();
    clientSink.posts.clear();
    redirectSeen = RedirectSeen{};
  }
  void authenticate(const char16_t* identity) {
    conversation.identity = identity;
    conversation.identityLength = static_cast<int32_t>(std::char_traits<char16_t>::length(identity));
  }
  void claimLogin(const char16_t* login) {
    conversation.loginName = login;
    conversation.loginNameLength = static_cast<int32_t>(std::char_traits<char16_t>::length(login));
  }
  std::vector<uint8_t> sentBytes() const {
    return std::vector<uint8_t>(connection.sent.begin(), connection.sent.end());
  }
  static RedirectSeen redirectSeen;
  static Status recordRedirect(BridgeConversation*, CallCtx*, const char16_t* id, uint32_t idLength,
                               const char16_t* host, uint32_t hostLength, uint32_t port,
                               const char16_t* identity, uint32_t identityLength,
                               const char16_t* credential, uint32_t credentialLength) {
    ++redirectSeen.calls;
    redirectSeen.id.assign(id, idLength);
    redirectSeen.host.assign(host, hostLength);
    redirectSeen.port = port;
    redirectSeen.identityGiven = identity != nullptr;
    redirectSeen.credentialGiven = credential != nullptr;
    if (identity) redirectSeen.identity.assign(identity, identityLength);
    if (credential) redirectSeen.credential.assign(credential, credentialLength);
    return HQ_E_NO_MORE;
  }

  RecordingLaunchService service{&def, &config};
  NamedUsersAuthorization authorization;
  HatcherUserSession session{&authorization};
  FakeConnection connection;
  BridgeRequestDetails details;
  BridgeConversation conversation;

 private:
  RuxSession* runtimeSession_ = nullptr;
  std::vector<uint8_t> packet_;
};

inline RedirectSeen BridgeEntryFixture::redirectSeen;

}  // namespace hq::testing

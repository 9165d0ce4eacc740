// The registration of a version-2 launched server over a socket pair: one end plays the launched
// server (its object, LaunchedRuxServer_1_0 and ServerAdministration_1_0 served by the transport),
// the other is the Connect Back stream the hatcher registers on, with a started ServerHatcher
// component whose LaunchedServerActivity the server calls back through.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/server_hatcher_class.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/activity/launched_registration.h"
#include "hatcher/core/activity/launched_server_link.h"
#include "hatcher/core/tests/started_hatcher.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launched_server_ref.h"
#include "hq/launched_server_iface.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/session_opening.h"
#include "platform/rux/wire/opening_bytes.h"
#include "runtime/guid/guid_text.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/eventually.h"

namespace hq {
namespace {

using namespace std::chrono_literals;

// How the played server behaves.
enum class Mode {
  kAnswer,              // serves every call, SetActivity answers 0
  kSilent,              // SetActivity answers only once the test lets it go
  kRefuse,              // SetActivity answers a failure status
  kCloseInSetActivity,  // the connection goes while SetActivity runs
  kCloseAtOpening,      // the connection goes before the session is open
};

constexpr Status kRefusal = 0x80bfc309;

class PlayedServer;

// One interface of the played server's object.
class Facet final : public transport::RemoteObject {
 public:
  Facet(PlayedServer& server, const RuxUuid& iid) : server_(server), iid_(iid) {}
  Status invoke(transport::RemoteConnection& connection, uint16_t method,
                const std::vector<wire::CallValue>& args, wire::Reply* reply) override;
  std::shared_ptr<transport::RemoteObject> query(const RuxUuid& iid) override;
  const RuxUuid& iid() const { return iid_; }

 private:
  PlayedServer& server_;
  RuxUuid iid_;
};

// What SetActivity brought, and what the call back through it answered.
struct Registration {
  std::u16string uniqueId, hatcherName;
  wire::WireRef activity;
  Status callbackStatus = ~0u;    // the transport's answer to the call back
  uint32_t callbackResult = ~0u;  // the hatcher's method's answer
};

// A launched server on one end of a socket pair, recording what the hatcher calls.
class PlayedServer {
 public:
  PlayedServer(int fd, Mode mode, const uint8_t serverUuid[16]) : fd_(fd), mode_(mode) {
    std::memcpy(serverUuid_.bytes, serverUuid, 16);
    facets_ = {std::make_shared<Facet>(*this, launched::kLaunchedServerObject),
               std::make_shared<Facet>(*this, launched::kLaunchedRuxServer),
               std::make_shared<Facet>(*this, launched::kServerAdministration)};
    thread_ = std::thread([this] { serve(); });
  }
  ~PlayedServer() {
    letGo();
    thread_.join();
    if (connection_) connection_->close();
    ::close(fd_);
  }

  std::shared_ptr<transport::RemoteObject> facet(const RuxUuid& iid) {
    for (const auto& facet : facets_)
      if (facet->iid() == iid) return facet;
    return nullptr;
  }

  Status call(const RuxUuid& iid, uint16_t method, const std::vector<wire::CallValue>& args,
              transport::RemoteConnection& connection, wire::Reply* reply) {
    record(iid, method);
    if (iid == launched::kLaunchedRuxServer && method == launched::kSetActivityMethod)
      return setActivity(args, connection, reply);
    reply->status = HQ_OK;
    return HQ_OK;
  }

  // Lets a silent SetActivity answer.
  void letGo() {
    std::lock_guard lock(mutex_);
    free_ = true;
    changed_.notify_all();
  }
  // Waits until the hatcher's side of the connection is gone.
  bool waitForEnd() {
    for (int i = 0; i < 500; ++i) {
      if (opened() && connection_->ended() != HQ_OK) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool opened() {
    std::lock_guard lock(mutex_);
    return connection_ != nullptr;
  }
  std::vector<std::pair<int, uint16_t>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  Registration registration() {
    std::lock_guard lock(mutex_);
    return registration_;
  }

 private:
  void record(const RuxUuid& iid, uint16_t method) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(iid == launched::kLaunchedRuxServer ? 1 : 2, method);
  }

  void serve() {
    if (mode_ == Mode::kCloseAtOpening) {
      uint8_t opening[8];
      (void)::recv(fd_, opening, sizeof opening, MSG_WAITALL);
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    transport::ServerEndpoint endpoint;
    endpoint.clsid = launched::kLaunchedServerObject;
    endpoint.root = facets_[0];
    endpoint.rootIid = launched::kLaunchedServerObject;
    endpoint.knownPeer = true;
    transport::PeerIdentity peer;
    std::unique_ptr<transport::RemoteConnection> made;
    Status status = transport::acceptSession(transport::plainStream(::dup(fd_)), {}, endpoint, {},
                                             &made, &peer);
    std::lock_guard lock(mutex_);
    opening_ = status;
    connection_ = std::move(made);
  }

  // Records the arguments, calls the hatcher back through the reference it was handed (ClientIn),
  // then answers as the mode says.
  Status setActivity(const std::vector<wire::CallValue>& args,
                     transport::RemoteConnection& connection, wire::Reply* reply) {
    if (args.size() != 3) return HQ_E_RUX_VALUE_KIND;
    Registration got;
    got.uniqueId = std::get<std::optional<std::u16string>>(args[0].data).value_or(u"?");
    got.hatcherName = std::get<std::optional<std::u16string>>(args[1].data).value_or(u"?");
    got.activity = std::get<wire::WireRef>(args[2].data);
    std::vector<wire::CallValue> in(2);
    in[0].kind = RUX_ARG_UUID;
    in[0].data = serverUuid_;
    in[1].kind = RUX_ARG_STRING;
    in[1].data = std::optional<std::u16string>(u"127.0.0.1");
    wire::Reply answer;
    got.callbackStatus = connection.call(got.activity, 4 /* ClientIn */, std::move(in), &answer);
    got.callbackResult = answer.status;
    {
      std::lock_guard lock(mutex_);
      registration_ = got;
    }
    switch (mode_) {
      case Mode::kSilent: {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [this] { return free_; });
        break;
      }
      case Mode::kRefuse: reply->status = kRefusal; return HQ_OK;
      case Mode::kCloseInSetActivity: ::shutdown(fd_, SHUT_RDWR); break;
      default: break;
    }
    reply->status = HQ_OK;
    return HQ_OK;
  }

  int fd_;
  Mode mode_;
  RuxUuid serverUuid_{};
  std::vector<std::shared_ptr<Facet>> facets_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool free_ = false;
  Status opening_ = ~0u;
  std::unique_ptr<transport::RemoteConnection> connection_;
  std::vector<std::pair<int, uint16_t>> calls_;
  Registration registration_;
};

Status Facet::invoke(transport::RemoteConnection& connection, uint16_t method,
                     const std::vector<wire::CallValue>& args, wire::Reply* reply) {
  return server_.call(iid_, method, args, connection, reply);
}

std::shared_ptr<transport::RemoteObject> Facet::query(const RuxUuid& iid) {
  return server_.facet(iid);
}

// What the registration was told at its end, once.
class RecordedEnd final : public LaunchedRegistrationDone {
 public:
  void registrationDone(Status status) override {
    std::lock_guard lock(mutex_);
    ++ends_;
    status_ = status;
    changed_.notify_all();
  }
  // The status, or ~0u when none came within a bound far beyond every deadline of the tests.
  Status wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [this] { return ends_ != 0; });
    EXPECT_LE(ends_, 1) << "told more than once";
    ends_ = 0;
    return std::exchange(status_, ~0u);
  }
  bool told() {
    std::lock_guard lock(mutex_);
    return ends_ != 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ends_ = 0;
  Status status_ = ~0u;
};

// A started ServerHatcher component (so its LaunchedServerActivity is served) and a launched
// server's record.
class LaunchedRegistration : public testing::StartedHatcher {
 protected:
  void SetUp() override {
    StartedHatcher::SetUp();
    ASSERT_EQ(shtcClassSlotsStart(kernel_->loggerService()), HQ_OK);
    classPool_ = kernel_->hqPoolCreate(nullptr, nullptr, "ServerHatcher Pool");
    shtc_ = std::make_unique<ServerHatcherClass>(classPool_);
    uint16_t uuidPort = testing::claimedPort();
    ASSERT_NE(uuidPort, 0);
    writeConfig(testing::hatcherLdif(uuidPort, {}));
    ASSERT_EQ(shtc_->classNew(&context, &ref_), HQ_OK);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    def_.launchTimeoutMs = 10000;
    child_.serverDef = &def_;
    child_.serverName = serverName_.data();
    child_.serverNameLength = serverName_.size();
    std::memcpy(child_.serverUuid, kKey, 16);
  }
  void TearDown() override {
    if (child_.serverRef) child_.serverRef->release(nullptr);
    server_.reset();
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (ref_) {
      EXPECT_EQ(shtc_->finalRelease(&context, ref_), HQ_OK);
    }
    shtc_.reset();
    if (classPool_) classPool_->hqPoolDestroy();
    StartedHatcher::TearDown();
  }

  void play(Mode mode) {
    server_ = std::make_unique<PlayedServer>(fds_[1], mode, kKey);
    fds_[1] = -1;  // the played server closes it
  }
  // Starts the registration, the hatcher's opening and hello sent first as the Connect Back
  // connection sends them; it returns without waiting for the server.
  void startRegistration() {
    wire::Hello hello;
    hello.clsid = launched::kLaunchedServerObject;
    std::vector<uint8_t> request;
    EXPECT_EQ(wire::writeOpeningHello(hello, &request), HQ_OK);
    EXPECT_EQ(::send(fds_[0], request.data(), request.size(), MSG_NOSIGNAL),
              ssize_t(request.size()));
    shtcLaunchedRegister(&state, &child_, transport::plainStream(fds_[0]).release(), nullptr, 0,
                         def_.launchTimeoutMs, &done_);
    fds_[0] = -1;
  }
  // How the registration ended, once it has.
  Status registerChild() {
    startRegistration();
    return done_.wait();
  }

  static constexpr uint8_t kKey[16] = {0x10, 0x32, 0x54, 0x76, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  MemPool* classPool_ = nullptr;
  std::unique_ptr<ServerHatcherClass> shtc_;
  CompRef* ref_ = nullptr;
  int fds_[2] = {-1, -1};
  ServerDef def_{};
  ChildRec child_{};
  std::u16string serverName_ = u"unit server";
  std::unique_ptr<PlayedServer> server_;
  RecordedEnd done_;
};

// SetActivity carries the server's id text, the hatcher's name and a reference the server calls
// back through while the registration waits; the hatcher's component answers the call. The
// server reference reaches the server afterwards, and its release ends the connection.
TEST_F(LaunchedRegistration, RegistersAndTheReferenceReachesTheServer) {
  play(Mode::kAnswer);
  ASSERT_EQ(registerChild(), HQ_OK);
  EXPECT_EQ(child_.registered, 1);
  ASSERT_NE(child_.serverRef, nullptr);
  // The server's activity calls are served on the connection it registered on.
  EXPECT_EQ(child_.registrationConnection.load(),
            static_cast<LaunchedServerLink*>(child_.serverRef)->connectionId());
  EXPECT_NE(child_.registrationConnection.load(), 0u);
  char16_t idText[kGuidTextLength];
  hqGuidToText16(reinterpret_cast<const Guid*>(kKey), idText);
  Registration got = server_->registration();
  EXPECT_EQ(got.uniqueId, std::u16string(idText, kGuidTextLength));
  std::u16string name;
  if (state.hatcherName) name.assign(state.hatcherName, state.hatcherNameLength);
  EXPECT_EQ(got.hatcherName, name);
  EXPECT_EQ(got.activity.origin, wire::kRefSenderExport);
  EXPECT_NE(got.activity.exportId, 0u);
  EXPECT_TRUE(got.activity.iid == launched::kLaunchedServerActivity);
  EXPECT_EQ(got.callbackStatus, HQ_OK) << "the call back did not reach the component";
  EXPECT_NE(got.callbackResult, ~0u);

  LaunchedServerRef* ref = child_.serverRef;
  EXPECT_EQ(ref->abandon(nullptr), HQ_OK);
  EXPECT_EQ(ref->administration(nullptr), HQ_OK);
  EXPECT_EQ(ref->deferredStopServer(nullptr), HQ_OK);
  EXPECT_EQ(ref->stopServer(nullptr), HQ_OK);
  EXPECT_EQ(ref->close(nullptr), HQ_OK);
  std::vector<std::pair<int, uint16_t>> expected = {
      {1, launched::kSetActivityMethod},   {1, launched::kAbandonMethod},
      {2, launched::kDeferredStopServerMethod}, {2, launched::kStopServerMethod},
      {1, launched::kCloseMethod}};
  EXPECT_EQ(server_->calls(), expected);

  ref->release(nullptr);
  child_.serverRef = nullptr;
  EXPECT_TRUE(server_->waitForEnd()) << "the release left the connection open";
}

// No thread waits for SetActivity's answer: the registration returns while the server holds it,
// and the answer, when it comes, completes the registration.
TEST_F(LaunchedRegistration, SetActivityIsAnsweredWithoutAWaitingThread) {
  play(Mode::kSilent);
  startRegistration();
  ASSERT_TRUE(testing::eventually([&] {
    return server_->registration().callbackStatus == HQ_OK;
  })) << "SetActivity did not reach the server";
  EXPECT_FALSE(done_.told());
  EXPECT_EQ(child_.registered, 0);
  server_->letGo();
  EXPECT_EQ(done_.wait(), HQ_OK);
  EXPECT_EQ(child_.registered, 1);
  EXPECT_NE(child_.serverRef, nullptr);
}

// A server that never answers SetActivity: the registration gives up at the launch time-out (its
// connection ends) and the child stays unregistered.
TEST_F(LaunchedRegistration, SilentServerTimesOutWithinTheLaunchTimeOut) {
  def_.launchTimeoutMs = 300;
  play(Mode::kSilent);
  EXPECT_EQ(registerChild(), HQ_E_TIMEOUT);
  EXPECT_EQ(child_.registered, 0);
  EXPECT_EQ(child_.registrationConnection.load(), 0u);
  EXPECT_EQ(child_.serverRef, nullptr);
  EXPECT_TRUE(server_->waitForEnd());
  server_->letGo();
}

// A server that goes or refuses on the way: the registration fails cleanly, nothing kept. One
// that goes is told apart (HQ_E_CLOSED): a server whose client's session was over first ends so.
TEST_F(LaunchedRegistration, ServerThatGoesOrRefusesLeavesTheChildUnregistered) {
  struct Case {
    Mode mode;
    Status expected;
  };
  for (Case c : {Case{Mode::kCloseAtOpening, HQ_E_CLOSED},
                 Case{Mode::kCloseInSetActivity, HQ_E_CLOSED},
                 Case{Mode::kRefuse, HQ_E_NOT_SUPPORTED}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    if (fds_[0] < 0) {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    }
    play(c.mode);
    EXPECT_EQ(registerChild(), c.expected);
    EXPECT_EQ(child_.registered, 0);
    EXPECT_EQ(child_.serverRef, nullptr);
    EXPECT_EQ(child_.registrationConnection.load(), 0u);
    server_.reset();
  }
}

}  // namespace
}  // namespace hq

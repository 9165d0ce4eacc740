// Connections this process opens as the caller on a stream it took over: the session opens with
// a known peer, calls carry texts, integers and the served component's interfaces (which the
// peer calls back through), and the set of served connections ends them with the others.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/rux/tests/serving_fixture.h"

namespace hq::testing {
namespace {

using namespace std::chrono_literals;

constexpr RuxUuid kRecordingPeerClass = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000C1");
constexpr RuxUuid kRecordingPeerIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000C2");

// The peer's object: its method 3 takes (text, i32, reference), records them and pings the
// reference (the Other interface) before it answers.
class RecordingPeerObject final : public transport::RemoteObject {
 public:
  Status invoke(transport::RemoteConnection& connection, uint16_t method,
                const std::vector<wire::CallValue>& args, wire::Reply* reply) override {
    if (method != 3 || args.size() != 3) return HQ_E_RUX_NO_METHOD;
    wire::WireRef ref = std::get<wire::WireRef>(args[2].data);
    wire::Reply ping;
    Status pinged = connection.call(ref, indexOf(kPing), {}, &ping);
    std::lock_guard lock(mutex);
    text = std::get<std::optional<std::u16string>>(args[0].data).value_or(u"(null)");
    number = std::get<int32_t>(args[1].data);
    received = ref;
    pingStatus = pinged == HQ_OK ? ping.status : pinged;
    reply->status = HQ_OK;
    return HQ_OK;
  }
  std::shared_ptr<transport::RemoteObject> query(const RuxUuid&) override { return nullptr; }

  std::mutex mutex;
  std::u16string text;
  int32_t number = 0;
  wire::WireRef received;
  Status pingStatus = ~0u;
};

// Accepts the session on the other end of the pair, as a launched server does.
class Peer {
 public:
  explicit Peer(int fd)
      : thread_([this, fd] {
          transport::ServerEndpoint endpoint;
          endpoint.clsid = kRecordingPeerClass;
          endpoint.root = object;
          endpoint.rootIid = kRecordingPeerIid;
          endpoint.knownPeer = true;
          transport::PeerIdentity peer;
          std::unique_ptr<transport::RemoteConnection> made;
          Status status = transport::acceptSession(transport::plainStream(fd), {}, endpoint, {},
                                                   &made, &peer);
          std::lock_guard lock(mutex_);
          opening_ = status;
          connection_ = std::move(made);
        }) {}
  ~Peer() {
    thread_.join();
    if (connection_) connection_->close();
  }
  // True once the session the peer accepted has ended (the bound only ends a hung test).
  bool ended() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (opening_ != ~0u && (!connection_ || connection_->ended() != HQ_OK)) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::shared_ptr<RecordingPeerObject> object = std::make_shared<RecordingPeerObject>();

 private:
  std::mutex mutex_;
  Status opening_ = ~0u;
  std::unique_ptr<transport::RemoteConnection> connection_;
  std::thread thread_;
};

class OpenedConnections : public ServingFixture {
 protected:
  void SetUp() override {
    ServingFixture::SetUp();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    peer_ = std::make_unique<Peer>(fds_[1]);
  }
  void TearDown() override {
    if (opened_) opened_->close();
    served.reset();
    peer_.reset();
    ServingFixture::TearDown();
  }

  Status open(const RuxUuid& servedClass = kRecordingClsid) {
    return openOutgoing(fds_[0], kRecordingPeerClass, servedClass, &opened_);
  }
  Status callPeer(const RuxUuid& handed, uint32_t* result) {
    RuxCallInput inputs[3];
    inputs[0].kind = RUX_ARG_STRING;
    inputs[0].text = u"hello";
    inputs[0].units = 5;
    inputs[1].kind = RUX_ARG_I32;
    inputs[1].i32 = 7;
    inputs[2].kind = RUX_ARG_INTERFACE;
    inputs[2].iid = handed;
    return opened_->call(opened_->root(), 3, inputs, 3, 5000, result);
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<Peer> peer_;
  RuxPeerConnection* opened_ = nullptr;
};

// The opened connection calls the peer with a text, a number and an interface of the served
// component; the peer calls the component back through it.
TEST_F(OpenedConnections, CallsThePeerAndHandsTheComponentOn) {
  ASSERT_EQ(open(), HQ_OK);
  EXPECT_TRUE(opened_->root().iid == kRecordingPeerIid);
  uint32_t result = ~0u;
  ASSERT_EQ(callPeer(kOtherIid, &result), HQ_OK);
  EXPECT_EQ(result, HQ_OK);
  {
    std::lock_guard lock(peer_->object->mutex);
    EXPECT_EQ(peer_->object->text, u"hello");
    EXPECT_EQ(peer_->object->number, 7);
    EXPECT_TRUE(peer_->object->received.iid == kOtherIid);
    EXPECT_EQ(peer_->object->received.origin, wire::kRefSenderExport);
    EXPECT_EQ(peer_->object->pingStatus, HQ_OK);
  }
  EXPECT_EQ(recording.calls.load(), 1);
  // The peer's call back names the connection it came on.
  EXPECT_NE(opened_->connectionId(), 0u);
  EXPECT_EQ(recording.lastConnection.load(), opened_->connectionId());

  RuxPeerRef none;
  EXPECT_EQ(opened_->query(opened_->root(), kOtherIid, &none), HQ_E_RUX_NO_INTERFACE);
  constexpr RuxUuid kNotServed = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000D1");
  EXPECT_EQ(callPeer(kNotServed, &result), HQ_E_RUX_NO_INTERFACE);

  opened_->close();
  opened_ = nullptr;
  EXPECT_TRUE(peer_->ended()) << "the close left the peer's session open";
}

// Ending the served connections ends the opened ones too; their handles answer HQ_E_CLOSED and
// nothing opens afterwards.
TEST_F(OpenedConnections, EndAllEndsThemWithTheServedOnes) {
  ASSERT_EQ(open(), HQ_OK);
  served->endAll();
  EXPECT_NE(opened_->ended(), HQ_OK);
  uint32_t result = ~0u;
  EXPECT_EQ(callPeer(kOtherIid, &result), HQ_E_CLOSED);
  EXPECT_TRUE(peer_->ended());

  int more[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, more), 0);
  ::close(more[1]);
  RuxPeerConnection* refused = nullptr;
  EXPECT_EQ(served->openOutgoing(transport::plainStream(more[0]), {}, kRecordingClsid, "launched",
                                 std::chrono::milliseconds(0), &refused),
            HQ_E_CLOSED);
  EXPECT_EQ(refused, nullptr);
}

// Nothing served for the class to hand on: refused before the session opens, the stream closed.
TEST_F(OpenedConnections, ClassWithNothingServedIsRefused) {
  EXPECT_EQ(open(kRecordingPeerClass), HQ_E_RUX_CLASS_NOT_REGISTERED);
  EXPECT_EQ(opened_, nullptr);
  EXPECT_TRUE(peer_->ended());
}

}  // namespace
}  // namespace hq::testing

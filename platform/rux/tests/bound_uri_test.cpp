// bindUri: a connection of its own to a peer's port (the Bridge request naming no server, then the
// remote-call opening for the URI's class factory), calls with every value kind a peer protocol
// carries, the served component handed over and called back through, and the statuses that say
// how the transport failed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "hq/rux_remote.h"
#include "platform/rux/serving/bind_target.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/serving/peer_call_status.h"
#include "platform/rux/text_utf8.h"
#include "platform/rux/tests/serving_fixture.h"
#include "platform/rux/transport/socket_io.h"
#include "platform/rux/transport/tests/test_certificates.h"
#include "platform/rux/transport/tls_stream.h"

namespace hq::testing {
namespace {

using namespace std::chrono_literals;

constexpr RuxUuid kPeerClass = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000F1");
constexpr RuxUuid kPeerIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000F2");
constexpr RuxUuid kPeerOtherIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000F3");
constexpr RuxUuid kUnknownException = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000F4");
constexpr uint8_t kNoServerRequest[] = {0xB7, 'H', 'Q', 'B', 2, 0, 0x01, 0, 0, 0, 0, 0};

enum PeerMethod : uint16_t { kEcho = 3, kFailHow = 4, kCallBack = 5, kStall = 6, kHangUp = 7 };

// The peer's object. Echo (text, i32, bool, UUID, texts) answers (text reversed, i32 + 1,
// !bool, 0.5, the UUID, the texts); FailHow (i32) fails as asked; CallBack (reference) asks
// WhoAmI through it and answers how that call went; Stall waits until the test ends; HangUp cuts
// the connection.
class PeerObject final : public transport::RemoteObject {
 public:
  Status invoke(transport::RemoteConnection& connection, uint16_t method,
                const std::vector<wire::CallValue>& args, wire::Reply* reply) override {
    switch (method) {
      case kEcho: {
        std::u16string text = *std::get<std::optional<std::u16string>>(args[0].data);
        reply->outputs = {
            {RUX_ARG_STRING_OUT, std::optional<std::u16string>(std::u16string(text.rbegin(), text.rend()))},
            {RUX_ARG_I32_OUT, std::get<int32_t>(args[1].data) + 1},
            {RUX_ARG_BOOL_OUT, !std::get<bool>(args[2].data)},
            {RUX_ARG_DOUBLE_OUT, 0.5},
            {RUX_ARG_UUID_OUT, std::get<RuxUuid>(args[3].data)},
            {RUX_ARG_ARRAY_OUT, std::get<std::optional<wire::WireElements>>(args[4].data)}};
        return HQ_OK;
      }
      case kFailHow:
        return fail(std::get<int32_t>(args[0].data), reply);
      case kCallBack: {
        wire::WireRef target = std::get<wire::WireRef>(args[0].data);
        wire::Reply who;
        Status status = connection.call(
            target, indexOf(kWhoAmI), {{RUX_ARG_BOOL_OUT, {}}, {RUX_ARG_STRING_OUT, {}}}, &who);
        std::lock_guard lock(mutex);
        if (status == HQ_OK && who.outputs.size() == 2)
          calledBackAs = std::get<std::optional<std::u16string>>(who.outputs[1].data).value_or(u"");
        connection.release(target);
        reply->status = status;
        return HQ_OK;
      }
      case kStall: {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return letGo; });
        return HQ_OK;
      }
      case kHangUp:
        ::shutdown(serverFd.load(), SHUT_RDWR);
        return HQ_OK;
      default: return HQ_E_RUX_NO_METHOD;
    }
  }
  std::shared_ptr<transport::RemoteObject> query(const RuxUuid& iid) override {
    return iid == kPeerOtherIid ? self.lock() : nullptr;
  }
  void letStalledGo() {
    std::lock_guard lock(mutex);
    letGo = true;
    released.notify_all();
  }

  std::weak_ptr<PeerObject> self;
  std::mutex mutex;
  std::condition_variable released;
  bool letGo = false;
  std::u16string calledBackAs;
  std::atomic<int> serverFd{-1};

 private:
  static Status fail(int32_t how, wire::Reply* reply) {
    switch (how) {
      case 0: reply->status = kFailedCode; return HQ_OK;
      case 1:
      case 2:
        reply->status = wire::kExceptionStatus;
        reply->exceptionId = how == 1 ? kRuxProcessShutdownException : kUnknownException;
        reply->exceptionCode = 0x80047069;
        reply->exceptionText = u"peer-b";
        return HQ_OK;
      default:  // an output the call did not declare
        reply->outputs = {{RUX_ARG_I32_OUT, 1}};
        return HQ_OK;
    }
  }
};

// A port that takes the Bridge request naming no server and then the peer's remote calls, as a
// hatcher's listener does. It knows its callers by the connection (no login); with certificates
// it serves TLS and takes the password login of hqpeer only.
class PeerPort {
 public:
  explicit PeerPort(bool answer = true, const TestCertificates* tls = nullptr)
      : answer_(answer), tls_(tls) {
    object->self = object;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~PeerPort() {
    object->letStalledGo();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (auto& connection : connections_) connection->close();
    for (int fd : silent_) ::close(fd);
  }
  // True once every session the port accepted has ended (the bound only ends a hung test).
  bool allEnded() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex_);
        bool ended = true;
        for (auto& connection : connections_) ended = ended && connection->ended() != HQ_OK;
        if (ended && accepted_ > 0) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  uint16_t port = 0;
  std::shared_ptr<PeerObject> object = std::make_shared<PeerObject>();
  std::u16string loggedIn;  // the user of the last login (TLS only), under mutex_
  std::u16string lastLogin() {
    std::lock_guard lock(mutex_);
    return loggedIn;
  }

 private:
  void run() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (!answer_) {  // takes the connection and says nothing
        std::lock_guard lock(mutex_);
        silent_.push_back(fd);
        continue;
      }
      std::unique_ptr<ByteStream> stream;
      if (!tls_) {
        stream = transport::plainStream(fd);
      } else if (SSL* ssl = serverHandshake(*tls_, fd)) {
        stream = transport::tlsServerStream(fd, ssl);
      } else {
        ::close(fd);
        continue;
      }
      uint8_t request[sizeof kNoServerRequest] = {};
      EXPECT_EQ(transport::readExact(*stream, request, sizeof request), HQ_OK);
      EXPECT_EQ(std::memcmp(request, kNoServerRequest, sizeof request), 0);
      object->serverFd = fd;
      transport::ServerEndpoint endpoint;
      endpoint.clsid = kPeerClass;
      endpoint.root = object;
      endpoint.rootIid = kPeerIid;
      endpoint.knownPeer = true;
      if (tls_)
        endpoint.admit = [this](const wire::Hello& hello, transport::PeerIdentity*,
                                transport::ServerEndpoint*) {
          std::lock_guard lock(mutex_);
          loggedIn = hello.user;
          return hello.method == wire::kHelloPassword && hello.user == u"hqpeer" &&
                         hello.password == u"s3cr=t" && hello.clsid == kPeerClass
                     ? HQ_OK
                     : HQ_E_LOGIN_REFUSED;
        };
      transport::PeerIdentity peer;
      std::unique_ptr<transport::RemoteConnection> made;
      transport::acceptSession(std::move(stream), {}, endpoint, {}, &made, &peer);
      std::lock_guard lock(mutex_);
      ++accepted_;
      if (made) connections_.push_back(std::move(made));
    }
  }

  const bool answer_;
  const TestCertificates* tls_;
  int listener_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  int accepted_ = 0;
  std::vector<std::unique_ptr<transport::RemoteConnection>> connections_;
  std::vector<int> silent_;
};

std::u16string uriOf(uint16_t port, const RuxUuid& clsid = kPeerClass,
                     std::u16string host = u"127.0.0.1") {
  std::string digits = std::to_string(port);
  std::u16string text = u"rux://" + host + u":" + std::u16string(digits.begin(), digits.end());
  text += u"?noredirect,classfactory=";
  static const char kHex[] = "0123456789ABCDEF";
  constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
    uint8_t byte = clsid.bytes[kOrder[i]];
    text += char16_t(kHex[byte >> 4]);
    text += char16_t(kHex[byte & 15]);
  }
  return text + u",trustedzel";
}

class BoundUri : public ServingFixture {
 protected:
  void TearDown() override {
    if (bound) bound->release(nullptr, nullptr);
    bound = nullptr;
    // The bound connections end on the runtime's own set, whose reaper finishes them; then only
    // the creator and the registry hold the component.
    for (int i = 0; i < 1000 && (rux::runtime().served.count() != 0 ||
                                 component->useCount.load() != 2);
         ++i)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(rux::runtime().served.count(), 0u);
    ServingFixture::TearDown();
  }

  Status bind(const std::u16string& uri, const std::u16string& credentials = u"",
              uint32_t timeoutMs = 0) {
    RuxBindOptions options;
    options.served = component;
    options.timeoutMs = timeoutMs;
    return rux::runtime().contextOps.bindUri(nullptr, uri.data(), uint32_t(uri.size()),
                                             credentials.data(), uint32_t(credentials.size()),
                                             &options, &bound);
  }

  RuxRemoteInterface* bound = nullptr;
};

RuxRemoteValue value(uint32_t kind) {
  RuxRemoteValue made;
  made.kind = kind;
  return made;
}

// Every value kind goes across and comes back as the peer answered it.
TEST_F(BoundUri, CallsCarryEveryValueKind) {
  PeerPort peer;
  ASSERT_EQ(bind(uriOf(peer.port)), HQ_OK);
  EXPECT_TRUE(bound->interfaceId() == kPeerIid);
  EXPECT_EQ(static_cast<RuxInterface*>(bound)->asRemote(), bound);
  constexpr RuxUuid kSome = ruxUuidFromText("11111111-2222-3333-4444-555555555555");
  std::vector<RuxRemoteValue> values(11);
  values[0] = value(RUX_ARG_STRING);
  values[0].text = u"abc";
  values[1] = value(RUX_ARG_I32);
  values[1].i32 = 41;
  values[2] = value(RUX_ARG_BOOL);
  values[2].flag = 1;
  values[3] = value(RUX_ARG_UUID);
  values[3].uuid = kSome;
  values[4] = value(RUX_ARG_ARRAY);
  values[4].strings = {u"x", u"y"};
  values[5] = value(RUX_ARG_STRING_OUT);
  values[6] = value(RUX_ARG_I32_OUT);
  values[7] = value(RUX_ARG_BOOL_OUT);
  values[8] = value(RUX_ARG_DOUBLE_OUT);
  values[9] = value(RUX_ARG_UUID_OUT);
  values[10] = value(RUX_ARG_ARRAY_OUT);
  RuxRemoteFault fault;
  ASSERT_EQ(bound->call(nullptr, kEcho, values.data(), 11, 0, &fault), HQ_OK);
  EXPECT_EQ(values[5].text, u"cba");
  EXPECT_EQ(values[6].i32, 42);
  EXPECT_EQ(values[7].flag, 0);
  EXPECT_EQ(values[8].real, 0.5);
  EXPECT_TRUE(values[9].uuid == kSome);
  EXPECT_EQ(values[10].strings, (std::vector<std::u16string>{u"x", u"y"}));
  EXPECT_TRUE(fault.exceptionId == RuxUuid{});
}

// Arrays of UUIDs, times and 32-bit numbers go across in their own kind and come back so.
TEST_F(BoundUri, ArraysKeepTheirElementKind) {
  PeerPort peer;
  ASSERT_EQ(bind(uriOf(peer.port)), HQ_OK);
  constexpr RuxUuid kSome = ruxUuidFromText("11111111-2222-3333-4444-555555555555");
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<RuxRemoteValue> values(11);
    values[0] = value(RUX_ARG_STRING);
    values[1] = value(RUX_ARG_I32);
    values[2] = value(RUX_ARG_BOOL);
    values[3] = value(RUX_ARG_UUID);
    values[4] = value(RUX_ARG_ARRAY);
    if (kind == 0) values[4].uuids = {kSome, RuxUuid{}};
    if (kind == 1) values[4].reals = {1.5, 2.25};
    if (kind == 2) values[4].numbers = {7, -3};
    for (uint32_t out = 5; out < 11; ++out)
      values[out] = value(std::array{RUX_ARG_STRING_OUT, RUX_ARG_I32_OUT, RUX_ARG_BOOL_OUT, RUX_ARG_DOUBLE_OUT,
                                     RUX_ARG_UUID_OUT, RUX_ARG_ARRAY_OUT}[out - 5]);
    ASSERT_EQ(bound->call(nullptr, kEcho, values.data(), 11, 0, nullptr), HQ_OK) << kind;
    EXPECT_TRUE(values[10].strings.empty()) << kind;
    EXPECT_EQ(values[10].uuids, values[4].uuids) << kind;
    EXPECT_EQ(values[10].reals, values[4].reals) << kind;
    EXPECT_EQ(values[10].numbers, values[4].numbers) << kind;
  }
}

// A plain status passes unchanged, an exception becomes the status its id stands for with its
// text, and an answer not as the call declared it is a failed peer call.
TEST_F(BoundUri, FailuresAnswerTheirStatuses) {
  PeerPort peer;
  ASSERT_EQ(bind(uriOf(peer.port)), HQ_OK);
  struct Case {
    int32_t how;
    Status status;
    bool raised;
  };
  for (const Case& each : {Case{0, kFailedCode, false}, Case{1, HQ_E_PROCESS_SHUTDOWN, true},
                           Case{2, HQ_E_PEER_CALL_FAILED, true}, Case{3, HQ_E_PEER_CALL_FAILED, false}}) {
    RuxRemoteValue how = value(RUX_ARG_I32);
    how.i32 = each.how;
    RuxRemoteFault fault;
    EXPECT_EQ(bound->call(nullptr, kFailHow, &how, 1, 0, &fault), each.status) << each.how;
    EXPECT_EQ(fault.exceptionId == RuxUuid{}, !each.raised) << each.how;
    if (each.raised) {
      EXPECT_EQ(fault.text, u"peer-b");
      EXPECT_FALSE(fault.nullText);
    }
  }
  RuxRemoteValue none;
  EXPECT_EQ(bound->call(nullptr, 99, &none, 0, 0, nullptr), HQ_E_PEER_CALL_FAILED);
}

// The served component goes to the peer as an argument; the peer's call through it runs in a
// session of the account this side bound as (with no login: the process's own).
TEST_F(BoundUri, TheServedComponentIsCalledBack) {
  PeerPort peer;
  ASSERT_EQ(bind(uriOf(peer.port)), HQ_OK);
  RuxRemoteValue handed = value(RUX_ARG_INTERFACE);
  handed.iid = kValuesIid;
  ASSERT_EQ(bound->call(nullptr, kCallBack, &handed, 1, 0, nullptr), HQ_OK);
  std::u16string self;
  ASSERT_TRUE(rux::utf8ToUtf16(rux::effectiveUserName(), &self));
  {
    std::lock_guard lock(peer.object->mutex);
    EXPECT_EQ(peer.object->calledBackAs, self);
  }
  EXPECT_NE(recording.lastConnection.load(), 0u);
  EXPECT_EQ(recording.lastCaller.load().kind, RuxCallerKind::boundPeer);
  handed.iid = kPeerIid;  // not an interface of the served component
  EXPECT_EQ(bound->call(nullptr, kCallBack, &handed, 1, 0, nullptr), HQ_E_RUX_NO_INTERFACE);
}

// Another interface of the same object shares the connection, which ends with the last release.
TEST_F(BoundUri, QueryAndTheLastReleaseEndTheConnection) {
  PeerPort peer;
  ASSERT_EQ(bind(uriOf(peer.port)), HQ_OK);
  RuxRemoteInterface* other = nullptr;
  ASSERT_EQ(bound->query(nullptr, kPeerOtherIid, &other, 0), HQ_OK);
  EXPECT_TRUE(other->interfaceId() == kPeerOtherIid);
  RuxRemoteInterface* missing = reinterpret_cast<RuxRemoteInterface*>(1);
  EXPECT_EQ(bound->query(nullptr, kValuesIid, &missing, 0), HQ_E_RUX_NO_INTERFACE);
  EXPECT_EQ(missing, nullptr);
  bound->release(nullptr, nullptr);
  bound = nullptr;
  RuxRemoteValue how = value(RUX_ARG_I32);
  EXPECT_EQ(other->call(nullptr, kFailHow, &how, 1, 0, nullptr), kFailedCode);
  other->release(nullptr, nullptr);
  EXPECT_TRUE(peer.allEnded());
}

// The transport's failures: no answer in time, a connection cut during the call, a port that
// refuses, a peer that never opens.
TEST_F(BoundUri, TransportFailuresAreTold) {
  PeerPort peer;
  ASSERT_EQ(bind(uriOf(peer.port), u"", 300), HQ_OK);
  EXPECT_EQ(bound->call(nullptr, kStall, nullptr, 0, 0, nullptr), HQ_E_CLIENT_TIMEOUT);
  EXPECT_EQ(bound->call(nullptr, kHangUp, nullptr, 0, 5000, nullptr), HQ_E_NONE_AVAILABLE);
  EXPECT_EQ(bound->call(nullptr, kEcho, nullptr, 0, 0, nullptr), HQ_E_NONE_AVAILABLE);
  bound->release(nullptr, nullptr);
  bound = nullptr;

  uint16_t closed = 0;
  {
    PeerPort gone;
    closed = gone.port;
  }
  EXPECT_EQ(bind(uriOf(closed)), HQ_E_NONE_AVAILABLE);
  EXPECT_EQ(bound, nullptr);

  PeerPort silent(false);
  EXPECT_EQ(bind(uriOf(silent.port), u"", 300), HQ_E_CLIENT_TIMEOUT);
  EXPECT_EQ(bound, nullptr);
  EXPECT_EQ(bind(uriOf(peer.port, kRecordingClsid)), HQ_E_PEER_CALL_FAILED);  // class not served
}

// A password crosses encrypted only: without a peer CA file the bind is refused, and the log
// names the host and port but not the credentials.
TEST_F(BoundUri, CredentialsNeedTheCaFile) {
  PeerPort peer;
  EXPECT_EQ(bind(uriOf(peer.port), u"user=hqpeer pass=s3cr%3Dt"), HQ_E_PERMISSION_DENIED);
  EXPECT_EQ(bound, nullptr);
  EXPECT_EQ(bind(u"rux://127.0.0.1?classfactory=x"), HQ_E_INVALID_ARG);
  std::string log = logText();
  EXPECT_NE(log.find("127.0.0.1 port " + std::to_string(peer.port)), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr"), std::string::npos);
  EXPECT_EQ(log.find("hqpeer"), std::string::npos);
}

// With srvhatch's peer CA file the credentials cross TLS: the certificate is checked against the
// CA and the host the URI names, the peer takes the login, and calls run on that connection.
class BoundUriTls : public BoundUri {
 protected:
  KernelConfig kernelConfig() override {
    KernelConfig config = BoundUri::kernelConfig();
    config.options.push_back("RUX.PEERCA=" + certs.ca());
    return config;
  }

  TestCertificates certs;
};

TEST_F(BoundUriTls, CredentialsCrossEncrypted) {
  PeerPort peer(true, &certs);
  ASSERT_EQ(bind(uriOf(peer.port, kPeerClass, u"localhost"), u"user=hqpeer pass=s3cr%3Dt"), HQ_OK);
  EXPECT_EQ(peer.lastLogin(), u"hqpeer");
  RuxRemoteValue how = value(RUX_ARG_I32);
  EXPECT_EQ(bound->call(nullptr, kFailHow, &how, 1, 0, nullptr), kFailedCode);
  bound->release(nullptr, nullptr);
  bound = nullptr;
  // A refused login, and a host the certificate does not name, fail the bind.
  EXPECT_EQ(bind(uriOf(peer.port, kPeerClass, u"localhost"), u"user=hqpeer pass=wrong"),
            HQ_E_PEER_CALL_FAILED);
  // The hosts file the hatchers read first gives a name of this machine the certificate lacks.
  std::string hosts = certs.dir() + "/hosts";
  std::ofstream(hosts) << "127.0.0.1 peer-other\n";
  ::setenv("HQ_HOSTS_FILE", hosts.c_str(), 1);
  Status other = bind(uriOf(peer.port, kPeerClass, u"peer-other"), u"user=hqpeer pass=s3cr%3Dt");
  ::unsetenv("HQ_HOSTS_FILE");
  EXPECT_EQ(other, HQ_E_PEER_CALL_FAILED);
  EXPECT_EQ(bound, nullptr);
  EXPECT_EQ(logText().find("s3cr"), std::string::npos);
}

// What the bind reads from the URI and the credentials.
TEST(BindTarget, ReadsTheUriAndTheCredentials) {
  struct Case {
    std::u16string uri, credentials;
    Status status;
    bool encrypted;
    std::u16string user, password;
    uint32_t timeoutMs;
  };
  const std::u16string base = u"rux://peer-a:8561?noredirect,classfactory=6A829631-BE4A-4CFF-82F6-B378705DF34C";
  const Case cases[] = {
      {base + u",trustedzel", u"", HQ_OK, false, u"", u"", 0},
      {base + u",user=,encr=AES,encrlvl=2", u"", HQ_OK, true, u"", u"", 0},
      {base, u"user=hq%20peer pass=a%2Cb%3Dc%25 timeout=1500", HQ_OK, false, u"hq peer", u"a,b=c%", 1500},
      {base, u"USER=u PASS=", HQ_OK, false, u"u", u"", 0},
      {base, u"pass=w", HQ_E_INVALID_ARG, false, u"", u"", 0},
      {base, u"user=u pass=w other=1", HQ_E_INVALID_ARG, false, u"", u"", 0},
      {base, u"user=u%2", HQ_E_INVALID_ARG, false, u"", u"", 0},
      {base, u"user=u timeout=0", HQ_E_INVALID_ARG, false, u"", u"", 0},
      {u"rux://peer-a:8561?noredirect", u"", HQ_E_INVALID_ARG, false, u"", u"", 0},
      {u"rux://peer-a:8561?classfactory=6A829631", u"", HQ_E_INVALID_ARG, false, u"", u"", 0},
      {u"http://peer-a:8561?classfactory=6A829631-BE4A-4CFF-82F6-B378705DF34C", u"",
       HQ_E_INVALID_ARG, false, u"", u"", 0},
  };
  for (const Case& each : cases) {
    rux::BindTarget target;
    std::string why;
    std::string label(each.uri.begin(), each.uri.end());
    ASSERT_EQ(rux::readBindTarget(each.uri, each.credentials, &target, &why), each.status) << label;
    if (each.status != HQ_OK) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(target.host, "peer-a");
    EXPECT_EQ(target.port, 8561);
    EXPECT_TRUE(target.clsid == ruxUuidFromText("6A829631-BE4A-4CFF-82F6-B378705DF34C"));
    EXPECT_EQ(target.encrypted, each.encrypted) << label;
    EXPECT_EQ(target.user, each.user) << label;
    EXPECT_EQ(target.password, each.password) << label;
    EXPECT_EQ(target.timeoutMs, each.timeoutMs) << label;
  }
}

// What a failed transport answers (docs/protocols.md, "Peer calls and their statuses").
TEST(PeerCallStatus, MapsTransportFailures) {
  EXPECT_EQ(rux::peerCallStatus(HQ_OK), HQ_OK);
  EXPECT_EQ(rux::peerCallStatus(HQ_E_TIMEOUT), HQ_E_CLIENT_TIMEOUT);
  EXPECT_EQ(rux::peerCallStatus(HQ_E_CLOSED), HQ_E_NONE_AVAILABLE);
  EXPECT_EQ(rux::peerCallStatus(HQ_E_RUX_COMPONENT_GONE), HQ_E_NONE_AVAILABLE);
  EXPECT_EQ(rux::peerCallStatus(HQ_E_PROCESS_SHUTDOWN), HQ_E_PROCESS_SHUTDOWN);
  EXPECT_EQ(rux::peerCallStatus(HQ_E_LOGIN_REFUSED), HQ_E_PEER_CALL_FAILED);
  EXPECT_EQ(rux::peerCallStatus(HQ_E_RUX_BAD_FRAME), HQ_E_PEER_CALL_FAILED);
  EXPECT_EQ(rux::peerCallStatus(HQ_E_RUX_NO_INTERFACE), HQ_E_PEER_CALL_FAILED);
  EXPECT_EQ(rux::peerCallStatus(HQ_E_RUX_NO_INTERFACE, true), HQ_E_RUX_NO_INTERFACE);
  EXPECT_EQ(rux::peerExceptionStatus(kRuxLoadBalanceErrorException), HQ_E_LOAD_BALANCE_ERROR);
  EXPECT_EQ(rux::peerExceptionStatus(kRuxNoReconnectPortsException), HQ_E_LB_NO_RECONNECT_PORTS);
  EXPECT_EQ(rux::peerExceptionStatus(kRuxProcessShutdownException), HQ_E_PROCESS_SHUTDOWN);
}

}  // namespace
}  // namespace hq::testing

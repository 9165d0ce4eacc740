// A peer that writes frames by hand: refusals of broken frames, of calls that cannot be served, and
// of openings that are not the protocol's. Each gets an error frame or a closed connection, and the
// serving side stays sound.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <set>
#include <thread>

#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/socket_io.h"
#include "platform/rux/transport/tests/raw_frames.h"
#include "platform/rux/transport/tests/session_fixture.h"
#include "platform/rux/wire/frame.h"

namespace hq::transport {
namespace {

using namespace testing;

std::vector<uint8_t> helloBytes() {
  std::vector<uint8_t> bytes;
  wire::writeOpening(&bytes);
  std::vector<uint8_t> hello = bodyFrame(wire::kFrameHello, 0, PlainHello());
  bytes.insert(bytes.end(), hello.begin(), hello.end());
  return bytes;
}

// The serving end of a session whose client is written by hand.
class RawPeer {
 public:
  // `preread`: what a listener read from the socket before it handed it over.
  explicit RawPeer(std::shared_ptr<RemoteObject> root, std::vector<uint8_t> preread = {},
                   ConnectionOptions options = {})
      : root_(std::move(root)), preread_(std::move(preread)), options_(options) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    stream_ = plainStream(fds[1]);
    server_ = std::thread([this, fd = fds[0]] {
      status_ = acceptSession(plainStream(fd), preread_, endpointFor(root_), options_,
                              &connection_, &peer_);
    });
  }
  ~RawPeer() {
    server_.join();
    connection_.reset();
  }

  void send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(stream_->writeAll(bytes.data(), bytes.size(), std::chrono::milliseconds(kWaitMs)),
              HQ_OK);
  }
  // The opening and welcome, after which the session is open.
  wire::Welcome open() {
    send(helloBytes());
    uint8_t opening[wire::kOpeningSize];
    EXPECT_EQ(receiveExact(*stream_, opening, sizeof opening), HQ_OK);
    wire::Frame frame;
    wire::Welcome welcome;
    EXPECT_TRUE(readFrame(*stream_, &frame));
    EXPECT_EQ(frame.kind, wire::kFrameWelcome);
    EXPECT_EQ(wire::decodeBody(frame.body, &welcome), HQ_OK);
    return welcome;
  }
  ByteStream& stream() { return *stream_; }
  Status serverStatus() {
    server_.join();
    server_ = std::thread([] {});
    return status_;
  }
  RemoteConnection* connection() { return connection_.get(); }

 private:
  std::shared_ptr<RemoteObject> root_;
  std::vector<uint8_t> preread_;
  ConnectionOptions options_;
  std::unique_ptr<ByteStream> stream_;
  std::thread server_;
  Status status_ = HQ_OK;
  std::unique_ptr<RemoteConnection> connection_;
  PeerIdentity peer_;
};

std::vector<uint8_t> callOf(uint32_t requestId, uint32_t exportId, const RuxUuid& iid,
                            uint16_t method, std::vector<wire::CallValue> args) {
  return bodyFrame(wire::kFrameCall, requestId, wire::Call{exportId, iid, method, std::move(args)});
}

struct Hostile {
  const char* name;
  std::function<std::vector<uint8_t>(uint32_t root)> bytes;
  uint32_t answeredId;  // the request id of the error frame; 0: about the connection, which ends
  Status expected;
};

std::vector<uint8_t> withUuid(std::vector<uint8_t> head, const RuxUuid& uuid) {
  head.insert(head.end(), uuid.bytes, uuid.bytes + 16);
  return head;
}

const Hostile kHostile[] = {
    {"call to an unknown export",
     [](uint32_t) { return callOf(5, 999, kAdderIid, 0, addArgs(1, 2)); }, 5,
     HQ_E_RUX_UNKNOWN_EXPORT},
    {"call under another interface",
     [](uint32_t root) { return callOf(6, root, kBouncerIid, 0, addArgs(1, 2)); }, 6,
     HQ_E_RUX_NO_INTERFACE},
    {"method the interface lacks", [](uint32_t root) { return callOf(7, root, kAdderIid, 8, {}); },
     7, HQ_E_RUX_NO_METHOD},
    {"arguments of other kinds",
     [](uint32_t root) {
       return callOf(8, root, kAdderIid, 0,
                     {{RUX_ARG_STRING, std::optional<std::u16string>(u"1")}});
     },
     8, HQ_E_RUX_VALUE_KIND},
    {"release of an unknown export",
     [](uint32_t) {
       return bodyFrame(wire::kFrameRelease, 9, wire::RefCount{999, 1});
     },
     9, HQ_E_RUX_UNKNOWN_EXPORT},
    {"release beyond the uses held",
     [](uint32_t root) {
       return bodyFrame(wire::kFrameRelease, 10, wire::RefCount{root, 2});
     },
     10, HQ_E_RUX_COUNT},
    {"advise on an object without events",
     [](uint32_t root) { return bodyFrame(wire::kFrameAdvise, 11, wire::Advise{root, kBouncerIid}); },
     11, HQ_E_NOT_SUPPORTED},
    {"advise on an unknown export",
     [](uint32_t) { return bodyFrame(wire::kFrameAdvise, 18, wire::Advise{999, kBouncerIid}); },
     18, HQ_E_RUX_UNKNOWN_EXPORT},
    {"unadvise of no subscription",
     [](uint32_t) { return bodyFrame(wire::kFrameUnadvise, 19, wire::Unadvise{4}); }, 19,
     HQ_E_RUX_UNKNOWN_SUBSCRIPTION},
    {"truncated advise", [](uint32_t) { return frameBytes(wire::kFrameAdvise, 20, {1, 0, 0}); }, 0,
     HQ_E_RUX_BAD_FRAME},
    {"event that asks for an answer",
     [](uint32_t) { return bodyFrame(wire::kFrameEvent, 21, wire::Event{1, 3, {}}); }, 0,
     HQ_E_RUX_BAD_FRAME},
    {"event carrying a reference",
     [](uint32_t) {
       return frameBytes(wire::kFrameEvent, 0,
                         withUuid({1, 0, 0, 0, 3, 0, 1, 0, 16, 0, 1, 0, 0, 0}, kAdderIid));
     },
     0, HQ_E_RUX_VALUE_KIND},
    {"truncated call",
     [](uint32_t root) {
       std::vector<uint8_t> body = withUuid({uint8_t(root), 0, 0, 0}, kAdderIid);
       body.insert(body.end(), {0, 0, 1, 0, 6, 1});  // one i32 argument, cut after its first byte
       return frameBytes(wire::kFrameCall, 12, body);
     },
     0, HQ_E_RUX_BAD_FRAME},
    {"oversized frame",
     [](uint32_t) {
       std::vector<uint8_t> header = frameBytes(wire::kFrameCall, 13, {});
       header[3] = 0x02;  // 32 MiB announced
       return header;
     },
     0, HQ_E_INPUT_TOO_LONG},
    {"unknown frame kind", [](uint32_t) { return frameBytes(13, 14, {}); }, 0, HQ_E_RUX_FRAME_KIND},
    {"second hello", [](uint32_t) { return bodyFrame(wire::kFrameHello, 15, PlainHello()); }, 0,
     HQ_E_RUX_FRAME_KIND},
    {"nested array argument",
     [](uint32_t root) {
       std::vector<uint8_t> body = withUuid({uint8_t(root), 0, 0, 0}, kAdderIid);
       body.insert(body.end(), {0, 0, 1, 0, 11, 11, 1, 0, 0, 0, 10, 0, 0, 0, 0});
       return frameBytes(wire::kFrameCall, 16, body);
     },
     0, HQ_E_RUX_VALUE_KIND},
    {"array count beyond its bound",
     [](uint32_t root) {
       std::vector<uint8_t> body = withUuid({uint8_t(root), 0, 0, 0}, kAdderIid);
       body.insert(body.end(), {0, 0, 1, 0, 11, 18, 1, 0, 0x10, 0});
       return frameBytes(wire::kFrameCall, 17, body);
     },
     0, HQ_E_RUX_COUNT},
};

TEST(HostilePeer, EachBrokenFrameGetsAnErrorFrameAndOnlyMalformedOnesEndTheConnection) {
  for (const Hostile& c : kHostile) {
    SCOPED_TRACE(c.name);
    RawPeer peer(makeAdder());
    wire::Welcome welcome = peer.open();
    ASSERT_EQ(peer.serverStatus(), HQ_OK);
    peer.send(c.bytes(welcome.rootExport));

    wire::Frame answer;
    ASSERT_TRUE(readFrame(peer.stream(), &answer));
    EXPECT_EQ(answer.kind, wire::kFrameError);
    EXPECT_EQ(answer.requestId, c.answeredId);
    wire::ErrorBody error;
    ASSERT_EQ(wire::decodeBody(answer.body, &error), HQ_OK);
    EXPECT_EQ(error.status, c.expected);

    if (c.answeredId == 0) {
      EXPECT_FALSE(readFrame(peer.stream(), &answer));  // the connection ended
      EXPECT_EQ(peer.connection()->exportCount(), 0u);
      continue;
    }
    // The connection stays: a sound call is still answered.
    peer.send(callOf(77, welcome.rootExport, kAdderIid, 0, addArgs(3, 4)));
    ASSERT_TRUE(readFrame(peer.stream(), &answer));
    EXPECT_EQ(answer.kind, wire::kFrameReply);
    EXPECT_EQ(answer.requestId, 77u);
  }
}

TEST(HostilePeer, CallsBeforeABrokenFrameAreAnsweredBeforeItsErrorFrame) {
  RawPeer peer(makeAdder());
  wire::Welcome welcome = peer.open();
  ASSERT_EQ(peer.serverStatus(), HQ_OK);
  constexpr uint32_t kCalls = 20;
  std::vector<uint8_t> bytes;
  for (uint32_t id = 1; id <= kCalls; ++id) {
    std::vector<uint8_t> call = callOf(id, welcome.rootExport, kAdderIid, 0, addArgs(1, 2));
    bytes.insert(bytes.end(), call.begin(), call.end());
  }
  std::vector<uint8_t> broken = frameBytes(wire::kFrameCall, 99, {});
  broken[3] = 0x02;  // 32 MiB announced
  bytes.insert(bytes.end(), broken.begin(), broken.end());
  peer.send(bytes);  // in one write: the broken frame is read before most calls are answered

  std::set<uint32_t> answered;
  wire::Frame answer;
  while (readFrame(peer.stream(), &answer) && answer.kind == wire::kFrameReply)
    answered.insert(answer.requestId);
  EXPECT_EQ(answered.size(), kCalls);
  EXPECT_EQ(answer.kind, wire::kFrameError);
  EXPECT_EQ(answer.requestId, 0u);
  EXPECT_FALSE(readFrame(peer.stream(), &answer));  // the connection ended
}

TEST(HostilePeer, ACallAfterTheLastReleaseFindsNoReference) {
  RawPeer peer(makeAdder());
  wire::Welcome welcome = peer.open();
  ASSERT_EQ(peer.serverStatus(), HQ_OK);
  std::vector<uint8_t> bytes =
      bodyFrame(wire::kFrameRelease, 0, wire::RefCount{welcome.rootExport, 1});
  std::vector<uint8_t> call = callOf(3, welcome.rootExport, kAdderIid, 0, addArgs(1, 1));
  bytes.insert(bytes.end(), call.begin(), call.end());
  peer.send(bytes);  // in one write: the release is read first and the call must see it

  wire::Frame answer;
  ASSERT_TRUE(readFrame(peer.stream(), &answer));
  wire::ErrorBody error;
  ASSERT_EQ(wire::decodeBody(answer.body, &error), HQ_OK);
  EXPECT_EQ(answer.requestId, 3u);
  EXPECT_EQ(error.status, HQ_E_RUX_UNKNOWN_EXPORT);
}

TEST(HostilePeer, CallsBeyondTheWaitingBoundAreRefusedAndTheRestServed) {
  auto adder = makeAdder();
  ConnectionOptions options;
  options.maxWorkers = 1;
  options.maxWaitingCalls = 2;
  RawPeer peer(adder, {}, options);
  wire::Welcome welcome = peer.open();
  ASSERT_EQ(peer.serverStatus(), HQ_OK);
  peer.send(callOf(1, welcome.rootExport, kAdderIid, 2, {}));  // holds the only thread
  adder->latch.waitForWaiter();
  std::vector<uint8_t> flood;
  for (uint32_t id = 2; id <= 4; ++id) {
    std::vector<uint8_t> call = callOf(id, welcome.rootExport, kAdderIid, 0, addArgs(1, 2));
    flood.insert(flood.end(), call.begin(), call.end());
  }
  peer.send(flood);

  wire::Frame answer;
  ASSERT_TRUE(readFrame(peer.stream(), &answer));
  EXPECT_EQ(answer.kind, wire::kFrameError);
  EXPECT_EQ(answer.requestId, 4u);
  wire::ErrorBody error;
  ASSERT_EQ(wire::decodeBody(answer.body, &error), HQ_OK);
  EXPECT_EQ(error.status, HQ_E_RUX_BUSY);

  adder->latch.open();
  for (uint32_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(readFrame(peer.stream(), &answer));
    EXPECT_EQ(answer.kind, wire::kFrameReply);
    EXPECT_EQ(answer.requestId, id);
  }
}

TEST(HandedOverSocket, BytesTheListenerReadOpenTheSessionAndCarryItsFirstFrames) {
  std::vector<uint8_t> preread = helloBytes();
  std::vector<uint8_t> call = callOf(4, 1, kAdderIid, 0, addArgs(20, 22));  // the first export id
  preread.insert(preread.end(), call.begin(), call.end());
  RawPeer peer(makeAdder(), preread);
  ASSERT_EQ(peer.serverStatus(), HQ_OK);

  uint8_t opening[wire::kOpeningSize];
  ASSERT_EQ(receiveExact(peer.stream(), opening, sizeof opening), HQ_OK);
  wire::Frame frame;
  ASSERT_TRUE(readFrame(peer.stream(), &frame));
  EXPECT_EQ(frame.kind, wire::kFrameWelcome);
  ASSERT_TRUE(readFrame(peer.stream(), &frame));
  EXPECT_EQ(frame.kind, wire::kFrameReply);
  EXPECT_EQ(frame.requestId, 4u);
  wire::Reply reply;
  ASSERT_EQ(wire::decodeBody(frame.body, &reply), HQ_OK);
  EXPECT_EQ(std::get<int32_t>(reply.outputs.at(0).data), 42);
}

TEST(HostilePeer, OpeningsThatAreNotTheProtocolsAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Status expected;
    bool answered;  // the server's opening and an error frame come back
  };
  std::vector<uint8_t> version2 = helloBytes();
  version2[4] = 2;
  std::vector<uint8_t> clearPassword;
  wire::writeOpening(&clearPassword);
  {
    PlainHello hello;
    hello.method = wire::kHelloPassword;
    hello.user = u"alice";
    hello.password = u"secret";
    std::vector<uint8_t> frame = bodyFrame(wire::kFrameHello, 0, hello);
    clearPassword.insert(clearPassword.end(), frame.begin(), frame.end());
  }
  std::vector<uint8_t> otherClass = helloBytes();
  otherClass[8 + 12 + 4] ^= 0xFF;  // first byte of the class UUID
  std::vector<uint8_t> callFirst;
  wire::writeOpening(&callFirst);
  std::vector<uint8_t> call = callOf(1, 1, kAdderIid, 0, {});
  callFirst.insert(callFirst.end(), call.begin(), call.end());
  const Case cases[] = {
      {"a Bridge request",
       {0xB7, 'H', 'Q', 'B', 2, 0, 1, 0, 0, 0, 0, 0},
       HQ_E_RUX_NOT_REMOTE_CALL,
       false},
      {"another major version", version2, HQ_E_RUX_VERSION, true},
      {"a password in clear", clearPassword, HQ_E_RUX_CLEAR_PASSWORD, true},
      {"another class", otherClass, HQ_E_RUX_CLASS_NOT_REGISTERED, true},
      {"a call before the hello", callFirst, HQ_E_RUX_FRAME_KIND, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(makeAdder());
    peer.send(c.bytes);
    EXPECT_EQ(peer.serverStatus(), c.expected);
    EXPECT_EQ(peer.connection(), nullptr);
    uint8_t opening[wire::kOpeningSize];
    if (!c.answered) {
      EXPECT_EQ(receiveExact(peer.stream(), opening, sizeof opening), HQ_E_CLOSED);
      continue;
    }
    ASSERT_EQ(receiveExact(peer.stream(), opening, sizeof opening), HQ_OK);
    wire::Frame answer;
    ASSERT_TRUE(readFrame(peer.stream(), &answer));
    wire::ErrorBody error;
    ASSERT_EQ(wire::decodeBody(answer.body, &error), HQ_OK);
    EXPECT_EQ(error.status, c.expected);
    EXPECT_FALSE(readFrame(peer.stream(), &answer));
  }
}

}  // namespace
}  // namespace hq::transport

// Peers that do not read: the bounded output queue, input held back while it is full, the end of a
// connection whose peer takes nothing for the send time-out, and the graceful close that keeps a
// reply whole when the peer sends more than was read.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <future>
#include <thread>

#include "platform/extensions/hqruxsam/tests/flood_conversation.h"
#include "platform/extensions/hqruxsam/tests/listener_fixture.h"
#include "runtime/testsupport/eventually.h"

namespace hq::test {
namespace {

// A client whose receive buffer is small, so that the listener's queue is what fills.
void shrinkReceiveBuffer(Client& client) {
  int small = 4096;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

// Sends the bytes whole, telling `stalled` the first time the socket takes nothing more: the peer
// has stopped reading, and what it has not read fills the sockets between.
bool sendAllTellingStall(Client& client, const std::string& bytes, std::promise<void>& stalled) {
  bool told = false;
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(client.fd(), bytes.data() + sent, bytes.size() - sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!told) stalled.set_value();
    told = true;
    pollfd room{client.fd(), POLLOUT, 0};
    if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
  }
  return true;
}

// Sends without ever waiting for room, as a careless protocol would, and keeps what the
// listener answered.
struct GreedyResult {
  Status oversized = HQ_OK;  // a single send beyond the limit, on an empty queue
  Status last = HQ_OK;       // the send that ended the loop
  uint64_t accepted = 0;
  // Set once the fields above are final: the client's end arriving says as much only through the
  // socket, which the race detector does not see.
  std::promise<void> finished;
};

Status greedyAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* result = static_cast<GreedyResult*>(binding->context);
  ListenerAcceptInfo* info = connection->acceptInfo;
  info->connection = nullptr;
  info->release(info);
  std::string oversized(HQ_OUTPUT_QUEUE_LIMIT + 1, 'o');
  result->oversized = connection->send(oversized.data(), oversized.size(), 0);
  std::string piece(64 * 1024, 'g');
  // The kernel's own buffers take some megabytes before the queue starts to fill.
  for (int i = 0; i < 4096 && result->last == HQ_OK; ++i) {
    result->last = connection->send(piece.data(), piece.size(), 0);
    if (result->last == HQ_OK) result->accepted += piece.size();
  }
  result->finished.set_value();
  return HQ_E_CLOSED;
}

TEST_F(ListenerTest, SendsToAPeerThatDoesNotReadAreRefusedOnceTheQueueIsFullWithoutWaiting) {
  GreedyResult result;
  ProtocolBinding greedy{greedyAccept, &result};
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_UUID, &greedy), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_UUID}, &port);
  ASSERT_NE(listener, nullptr);
  Client client;
  shrinkReceiveBuffer(client);
  ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
  ASSERT_TRUE(client.sendAll("go"));
  // The handler returned (it never waits): the connection ends, and the client sees the end.
  std::string got = client.receive(256 * 1024 * 1024);
  ASSERT_EQ(result.finished.get_future().wait_for(std::chrono::seconds(20)),
            std::future_status::ready);
  EXPECT_EQ(result.oversized, HQ_E_OUTPUT_FULL);
  EXPECT_EQ(result.last, HQ_E_OUTPUT_FULL);
  EXPECT_LT(result.accepted, 4096u * 64u * 1024u);
  EXPECT_GT(got.size(), 0u);
  listener->destroy();
}

TEST_F(ListenerTest, InputWaitsWhileThePeerLeavesItsAnswersUnreadAndNothingIsLost) {
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_OPERATOR}, &port);
  ASSERT_NE(listener, nullptr);
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
  ASSERT_TRUE(client.sendAll(framed("hi")));
  ASSERT_EQ(client.receive(5), "OK:hi");

  // Far more than the queue and the sockets hold, echoed as it is read: without the hold on
  // input, the echo would meet the queue's limit and lose bytes.
  std::string stream(12 * 1024 * 1024, '\0');
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = char('a' + (i * 7 + i / 4093) % 26);
  std::promise<void> stalled;
  std::thread writer([&] { EXPECT_TRUE(sendAllTellingStall(client, stream, stalled)); });
  EXPECT_EQ(stalled.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    EXPECT_LT(recorder_.data.size(), stream.size());  // the listener stopped reading
  }
  EXPECT_EQ(client.receive(stream.size()), stream);
  writer.join();
  listener->destroy();
}

class SendTimeoutTest : public ListenerTest {
 protected:
  SendTimeoutTest() { kernelOptions_ = {"LISTENER.SENDTIMEOUT=1"}; }
};

TEST_F(SendTimeoutTest, ConversationWhosePeerTakesNothingIsAbortedAfterTheTimeOut) {
  // An answer without end: the connection always has more to send.
  FloodBinding flood{{floodAccept, nullptr}, &recorder_, 1 << 30, 64 * 1024};
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_UUID, &flood.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_UUID}, &port);
  ASSERT_NE(listener, nullptr);
  Client stalled, reader;
  shrinkReceiveBuffer(stalled);
  ASSERT_EQ(stalled.connectTo("127.0.0.1", port), 0);
  ASSERT_TRUE(stalled.sendAll("go"));
  // Meanwhile another client reads all along, and is served past every time-out.
  ASSERT_EQ(reader.connectTo("127.0.0.1", port), 0);
  ASSERT_TRUE(reader.sendAll("go"));
  std::atomic<bool> reading{true};
  std::atomic<uint64_t> read{0};
  std::thread readerThread([&] {
    while (reading) read += reader.receive(64 * 1024).size();
  });

  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.aborts == 1 && recorder_.ends == 1; }));
  // Reset: what the stalled peer finally reads ends in an error, not an orderly end.
  char buffer[64 * 1024];
  ssize_t n;
  while ((n = ::recv(stalled.fd(), buffer, sizeof buffer, 0)) > 0) {
  }
  EXPECT_LT(n, 0);
  EXPECT_EQ(errno, ECONNRESET);

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past another time-out
  uint64_t before = read;
  EXPECT_TRUE(hq::testing::eventually([&] { return read.load() > before; }));
  {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    EXPECT_EQ(recorder_.aborts, 1);
  }
  reading = false;
  readerThread.join();
  listener->destroy();
}

TEST_F(ListenerTest, ReplyStaysWholeWhenThePeerSendsMoreThanWasRead) {
  // The answer is sent while bytes the protocol never reads arrive, before and during it: the
  // end must not turn them into a reset that cuts the answer.
  constexpr int kPieces = 48;
  constexpr size_t kPiece = 256 * 1024;
  FloodBinding flood{{floodAccept, nullptr}, &recorder_, kPieces, kPiece};
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_UUID, &flood.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_UUID}, &port);
  ASSERT_NE(listener, nullptr);
  for (int round = 0; round < 3; ++round) {
    Client client;
    ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
    ASSERT_TRUE(client.sendAll("go"));
    char first;
    ASSERT_EQ(::recv(client.fd(), &first, 1, MSG_PEEK), 1);  // the answer has begun
    ASSERT_TRUE(client.sendAll("more bytes nobody reads"));
    std::string all = client.receive(kPiece);
    // The answer, far more than the queue and the sockets hold, cannot end before this side
    // reads on: these bytes are there before the close.
    ASSERT_TRUE(client.sendAll(std::string(1000, 'x')));
    all += client.receive(kPieces * kPiece);
    ASSERT_EQ(all.size(), kPieces * kPiece) << "round " << round;
    EXPECT_EQ(all.back(), char('A' + (kPieces - 1) % 26));
    char byte;
    EXPECT_EQ(::recv(client.fd(), &byte, 1, 0), 0) << "an orderly end, not a reset";
  }
  listener->destroy();
}

}  // namespace
}  // namespace hq::test

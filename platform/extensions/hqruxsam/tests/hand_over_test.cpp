// A Bridge conversation whose server was obtained waits for the hand-over, and another thread (the
// Connect Back side, holding the connection through a find) ends the wait: after a hand-over a
// clear client's socket goes on with the server's copy (the listener's copy closes without a
// shutdown), an encrypted client is relayed both ways until either side ends; a refusal gets
// the refusal answer with what was posted after the fail. The listener itself ends a wait at
// its deadline or when the client goes. The input read after the request, and a socket taken out
// of the listener as a stream, carry the bytes the listener read already. The conversation's
// credential is released once.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdarg>
#include <thread>

#include "hq/byte_stream.h"
#include "hq/identity_service.h"
#include "hq/kernel.h"
#include "hq/status_sink.h"
#include "platform/extensions/hqruxsam/tests/bridge_request_bytes.h"
#include "platform/extensions/hqruxsam/tests/listener_fixture.h"
#include "platform/extensions/hqruxsam/tests/tls_client.h"
#include "platform/rux/transport/tests/test_certificates.h"
#include "runtime/testsupport/eventually.h"

namespace hq::test {
namespace {

using namespace std::chrono_literals;

struct CountedCredential final : SecurityCredential {
  std::atomic<int> releases{0};
  void release() override { releases++; }
};

// When the Connect Back side ends the wait: after the entries, or from its own thread while
// obtainServer still runs (a server that connects back before its launch returned).
enum class FailWhen { AfterEntries, DuringObtain, Never };

struct Waiting {
  ProtocolBinding binding;
  ListenerService* service;
  HostKernel* kernel;
  FailWhen when = FailWhen::AfterEntries;
  Status failStatus = HQ_E_CLOSED;
  uint32_t timeoutMs = 0;
  CountedCredential credential;
  std::atomic<uint32_t> connectionId{0};
  std::atomic<int> childFd{-1};  // the launched server's copy of what clientSocketForChild gave
  std::atomic<int> obtained{0};
  std::atomic<int> noDelay{-1};  // TCP_NODELAY of the client's socket
  std::string input;  // what the Connect Back side took as the client's first input
};

std::atomic<Waiting*> currentWaiting{nullptr};
std::atomic<int> timedOutNotices{0};  // handOverTimedOut calls
void noteTimedOut(BridgeConversation*) { timedOutNotices++; }

void post(StatusSink* sink, uint32_t severity, uint32_t msgId, ...) {
  va_list args;
  va_start(args, msgId);
  sink->hqSinkPostMsgV(severity, msgId, args);
  va_end(args);
}

// What the Connect Back side does: finds the connection held, takes the client's first input for
// the server and ends the wait; for a refusal it makes the reply sink with its message only after
// the fail, as the core's refusal steps do.
void failFromAnotherThread(Waiting& waiting) {
  ListenerConnection* connection =
      waiting.service->findConnection(HQ_CONN_FIND_HELD, waiting.connectionId);
  ASSERT_NE(connection, nullptr);
  waiting.service->releaseFound(connection);
  BridgeConversation* conversation = connection->bridge;
  if (waiting.failStatus == HQ_E_CLOSED) {
    uint8_t bytes[64];
    uint32_t size = 0;
    EXPECT_EQ(waiting.service->takeInput(connection, bytes, sizeof bytes, &size), HQ_OK);
    waiting.input.assign(reinterpret_cast<char*>(bytes), size);
    conversation->handOverState = 2;
  }
  EXPECT_EQ(conversation->fail(conversation, waiting.failStatus, 0), 0);
  if (waiting.failStatus != HQ_E_CLOSED) {
    SinkAttrs attrs;
    conversation->replySink = waiting.kernel->hqSinkCreate(&attrs, nullptr, nullptr);
    post(conversation->replySink, 4, HQ_E_INVALID_ARG);
  }
  connection->release();
}

Status obtainServer(BridgeConversation* conversation, CallCtx*) {
  Waiting& waiting = *currentWaiting.load();
  int fd = -1;
  EXPECT_EQ(waiting.service->clientSocketForChild(conversation->connection, &fd), HQ_OK);
  int again = -1;
  waiting.service->clientSocketForChild(conversation->connection, &again);
  EXPECT_EQ(again, fd);  // the same descriptor on every call
  if (fd >= 0) waiting.childFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // what the child inherits
  int on = 0;
  socklen_t size = sizeof on;
  if (!conversation->connection->encrypted &&
      ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0)
    waiting.noDelay = on;
  conversation->credential = &waiting.credential;
  conversation->handOverTimeoutMs = waiting.timeoutMs;
  conversation->handOverTimedOut = noteTimedOut;
  if (waiting.when == FailWhen::DuringObtain)
    std::thread([&] { failFromAnotherThread(waiting); }).join();
  waiting.obtained++;
  return HQ_OK;
}

Status findServerToObtain(BridgeConversation* conversation, StatusSink*) {
  conversation->obtainServer = obtainServer;
  return HQ_OK;
}

Status acceptToHandOver(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* waiting = reinterpret_cast<Waiting*>(binding);
  if (Status status = waiting->service->readRequest(connection)) return status;
  waiting->connectionId = connection->id;
  connection->bridge->findServer = findServerToObtain;
  return HQ_OK;
}

const std::string kRequest = requestV2("", false);

// Bytes on a descriptor the test reads as the launched server does (the copy is non-blocking).
std::string readSome(int fd, size_t count) {
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 20000) != 1) break;
    ssize_t n = ::recv(fd, &bytes[got], count - got, 0);
    if (n <= 0) break;
    got += size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

void writeAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    pollfd wait{fd, POLLOUT, 0};
    if (::poll(&wait, 1, 20000) != 1) return;
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

class HandOverTest : public ListenerTest {
 protected:
  void SetUp() override {
    kernelOptions_ = {"LISTENER.TLSCERT=" + certs_.cert(), "LISTENER.TLSKEY=" + certs_.key(),
                      "LISTENER.SENDTIMEOUT=1"};
    ListenerTest::SetUp();
    waiting_.binding.handler = acceptToHandOver;
    waiting_.service = service_;
    waiting_.kernel = kernel_.get();
    currentWaiting = &waiting_;
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_BRIDGE, &waiting_.binding), HQ_OK);
    listener_ = listen(u"127.0.0.1", {HQ_PROTO_BRIDGE}, &port_);
    ASSERT_NE(listener_, nullptr);
  }
  void TearDown() override {
    if (listener_) listener_->destroy();
    if (waiting_.childFd >= 0) ::close(waiting_.childFd);
    ListenerTest::TearDown();
    currentWaiting = nullptr;
  }

  bool obtained() {
    for (int i = 0; i < 2000 && !waiting_.obtained; ++i) std::this_thread::sleep_for(10ms);
    return waiting_.obtained > 0;
  }
  ListenerConnection* found() {
    return service_->findConnection(HQ_CONN_FIND_HELD, waiting_.connectionId);
  }
  // Once the conversation's end ran (it may follow the last release on another thread).
  int credentialReleases() {
    for (int i = 0; i < 2000 && !waiting_.credential.releases; ++i)
      std::this_thread::sleep_for(10ms);
    return waiting_.credential.releases;
  }
  // The connection cannot be found any more: its last reference is gone.
  bool gone() {
    for (int i = 0; i < 2000; ++i) {
      ListenerConnection* connection = found();
      if (!connection) return true;
      service_->releaseFound(connection);
      connection->release();
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  hq::testing::TestCertificates certs_;
  Waiting waiting_{};
  Listener* listener_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(HandOverTest, AClearClientGoesOnWithTheServersCopyOfItsSocket) {
  for (FailWhen when : {FailWhen::AfterEntries, FailWhen::DuringObtain}) {
    SCOPED_TRACE(int(when));
    waiting_.when = when;
    waiting_.obtained = 0;
    waiting_.credential.releases = 0;
    Client client;
    ASSERT_EQ(client.connectTo("127.0.0.1", port_), 0);
    ASSERT_TRUE(client.sendAll(kRequest + "early"));
    ASSERT_TRUE(obtained());
    if (when == FailWhen::AfterEntries) failFromAnotherThread(waiting_);
    EXPECT_EQ(waiting_.input, "early");
    EXPECT_NE(waiting_.noDelay, 0) << "request and reply: no wait for a delayed acknowledgement";
    ASSERT_TRUE(gone());
    EXPECT_EQ(credentialReleases(), 1);
    // Neither a refusal nor a shutdown reached the client: the server's copy speaks and listens.
    writeAll(waiting_.childFd, "greeting");
    EXPECT_EQ(client.receive(8), "greeting");
    ASSERT_TRUE(client.sendAll("ping"));
    EXPECT_EQ(readSome(waiting_.childFd, 4), "ping");
    ::close(waiting_.childFd);
    waiting_.childFd = -1;
    EXPECT_TRUE(client.sawEnd());
  }
}

TEST_F(HandOverTest, TheListenerEndsAWaitAtItsDeadlineOrWhenTheClientGoes) {
  struct Case {
    const char* name;
    uint32_t timeoutMs;
    bool clientCloses;
    Status refusal;
  };
  for (const Case& c : {Case{"deadline", 200, false, HQ_E_TIMEOUT},
                        Case{"client closes", 0, true, HQ_E_CLOSED}}) {
    SCOPED_TRACE(c.name);
    waiting_.when = FailWhen::Never;
    waiting_.timeoutMs = c.timeoutMs;
    waiting_.obtained = 0;
    waiting_.credential.releases = 0;
    timedOutNotices = 0;
    Client client;
    ASSERT_EQ(client.connectTo("127.0.0.1", port_), 0);
    ASSERT_TRUE(client.sendAll(kRequest));
    ASSERT_TRUE(obtained());
    if (c.clientCloses) client.shutdownSending();
    if (!c.clientCloses) {
      std::string answer = client.receive(6);
      EXPECT_EQ(answer, std::string("\x15\x80\x3f\xc0\x06\x00", 6));
      EXPECT_TRUE(client.sawEnd());
    }
    ASSERT_TRUE(gone());
    EXPECT_EQ(credentialReleases(), 1);
    EXPECT_EQ(timedOutNotices, c.clientCloses ? 0 : 1) << "the handler hears of its deadline";
    // The Connect Back side comes too late: the connection is no more to be found.
    EXPECT_EQ(service_->findConnection(HQ_CONN_FIND_HELD, waiting_.connectionId), nullptr);
    ::close(waiting_.childFd);
    waiting_.childFd = -1;
  }
}

// The Connect Back side holds the connection when the client's end ends the wait: its hand-over
// comes too late, is told so (handOverState back to 0) and the client gets its refusal.
TEST_F(HandOverTest, AHandOverAfterTheWaitEndedIsToldItCameTooLate) {
  waiting_.when = FailWhen::Never;
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", port_), 0);
  ASSERT_TRUE(client.sendAll(kRequest));
  ASSERT_TRUE(obtained());
  ListenerConnection* connection = found();
  ASSERT_NE(connection, nullptr);
  service_->releaseFound(connection);
  client.shutdownSending();
  ASSERT_TRUE(hq::testing::eventually([&] { return connection->status.load() != 0; }));
  BridgeConversation* conversation = connection->bridge;
  conversation->handOverState = 2;
  EXPECT_EQ(conversation->fail(conversation, HQ_E_CLOSED, 0), 0);
  EXPECT_EQ(conversation->handOverState, 0u);
  connection->release();
  EXPECT_EQ(client.receive(6), std::string("\x15\x80\x3f\xc0\x01\x00", 6));
  ASSERT_TRUE(gone());
  ::close(waiting_.childFd);
  waiting_.childFd = -1;
}

TEST_F(HandOverTest, ARefusalFromAnotherThreadCarriesWhatWasPostedAfterTheFail) {
  waiting_.when = FailWhen::AfterEntries;
  waiting_.failStatus = HQ_E_NOT_SUPPORTED;
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", port_), 0);
  ASSERT_TRUE(client.sendAll(kRequest));
  ASSERT_TRUE(obtained());
  failFromAnotherThread(waiting_);
  std::string answer = client.receive(11);
  EXPECT_EQ(answer, std::string("\x15\x80\x3f\xc0\x04\x01\x80\x3f\xc0\x03\x04", 11));
  ASSERT_TRUE(gone());
  EXPECT_EQ(credentialReleases(), 1);
}

TEST_F(HandOverTest, AnEncryptedClientIsRelayedBothWaysUntilItsServerEnds) {
  waiting_.when = FailWhen::AfterEntries;
  std::string why;
  std::unique_ptr<ByteStream> client = tlsClient(port_, certs_.ca(), &why);
  ASSERT_NE(client, nullptr) << why;
  std::string first = kRequest + "early";
  ASSERT_EQ(client->writeAll(first.data(), first.size(), 5s), HQ_OK);
  ASSERT_TRUE(obtained());
  int child = waiting_.childFd;
  ASSERT_GE(child, 0);
  failFromAnotherThread(waiting_);
  EXPECT_EQ(waiting_.input, "early");

  // More than the relay holds at once, each way, so that both wait for the other side.
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  std::thread server([&] {
    writeAll(child, "greeting");
    std::string got = readSome(child, big.size());
    EXPECT_EQ(got.size(), big.size());
    writeAll(child, big);
    // The client's end reaches the server as the end of its input.
    char byte;
    pollfd wait{child, POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, 20000), 1);
    EXPECT_EQ(::recv(child, &byte, 1, 0), 0);
    writeAll(child, "bye");
    ::close(child);
  });
  EXPECT_EQ(receiveAll(*client, 8), "greeting");
  std::thread writer([&] { EXPECT_EQ(client->writeAll(big.data(), big.size(), 20s), HQ_OK); });
  EXPECT_EQ(receiveAll(*client, big.size()).size(), big.size());
  writer.join();
  client->endOutput();
  EXPECT_EQ(receiveAll(*client, 3), "bye");
  EXPECT_TRUE(endsWithin(*client, 20s));
  server.join();
  waiting_.childFd = -1;
  ASSERT_TRUE(gone());
  EXPECT_EQ(credentialReleases(), 1);
}

TEST_F(HandOverTest, ASocketTakenAsAStreamKeepsTheBytesReadAlready) {
  waiting_.when = FailWhen::Never;
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    waiting_.obtained = 0;
    Client clear;
    std::unique_ptr<ByteStream> tls;
    std::string first = kRequest + "early";
    if (encrypted) {
      std::string why;
      tls = tlsClient(port_, certs_.ca(), &why);
      ASSERT_NE(tls, nullptr) << why;
      ASSERT_EQ(tls->writeAll(first.data(), first.size(), 5s), HQ_OK);
    } else {
      ASSERT_EQ(clear.connectTo("127.0.0.1", port_), 0);
      ASSERT_TRUE(clear.sendAll(first));
    }
    ASSERT_TRUE(obtained());
    ListenerConnection* connection = found();
    ASSERT_NE(connection, nullptr);
    service_->releaseFound(connection);
    ByteStream* taken = nullptr;
    uint8_t preread[16];
    uint32_t size = 0;
    EXPECT_EQ(service_->takeStream(connection, &taken, preread, 4, &size), HQ_E_BUFFER_SHORT);
    EXPECT_EQ(taken, nullptr);
    ASSERT_EQ(service_->takeStream(connection, &taken, preread, sizeof preread, &size), HQ_OK);
    connection->release();
    ASSERT_NE(taken, nullptr);
    std::unique_ptr<ByteStream> stream(taken);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(preread), size), "early");
    EXPECT_EQ(stream->encrypted(), encrypted);
    ASSERT_TRUE(gone());
    // The listener let go without touching the socket: the new owner still talks both ways.
    ASSERT_EQ(stream->writeAll("hi", 2, 5s), HQ_OK);
    if (encrypted) {
      EXPECT_EQ(receiveAll(*tls, 2), "hi");
      ASSERT_EQ(tls->writeAll("x", 1, 5s), HQ_OK);
    } else {
      EXPECT_EQ(clear.receive(2), "hi");
      ASSERT_TRUE(clear.sendAll("x"));
    }
    EXPECT_EQ(receiveAll(*stream, 1), "x");
    ::close(waiting_.childFd);
    waiting_.childFd = -1;
  }
}

}  // namespace
}  // namespace hq::test

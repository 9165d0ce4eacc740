// The plain byte stream's waits end as the contract says: a shutdown wakes a blocked read or
// write on a local socket and on TCP, whenever it comes; a peer that takes nothing stalls a write
// into its time-out, a peer that is gone closes, one that ends its side still reads.
#include "platform/rux/transport/plain_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/rux/transport/stream_deadline.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/eventually.h"
#include "runtime/testsupport/loopback_port.h"
#include "runtime/testsupport/sleeping_thread.h"

namespace hq::transport {
namespace {

using namespace std::chrono_literals;

enum class Kind { kLocal, kTcp };

// Two blocking sockets connected to each other: a local socket pair, or TCP on loopback.
void connectedSockets(Kind kind, int fds[2]) {
  if (kind == Kind::kLocal) {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return;
  }
  // One claimed port serves every pair of the run.
  static const int listener = hq::testing::listenOnLoopback(hq::testing::claimedPort());
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  fds[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(fds[1], reinterpret_cast<sockaddr*>(&address), size), 0);
  fds[0] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fds[0], 0);
}

struct Pair {
  explicit Pair(Kind kind = Kind::kLocal) {
    int fds[2] = {-1, -1};
    connectedSockets(kind, fds);
    near = plainStream(fds[0]);
    far = plainStream(fds[1]);
  }
  std::unique_ptr<ByteStream> near, far;
};

const Kind kKinds[] = {Kind::kLocal, Kind::kTcp};
const char* nameOf(Kind kind) { return kind == Kind::kLocal ? "a local socket" : "TCP"; }

// Fills the socket's buffers until the far end, which reads nothing, takes no more.
Status writeUntilStalled(ByteStream& stream, std::chrono::milliseconds stall) {
  std::vector<uint8_t> block(1 << 20);
  Status status = HQ_OK;
  while (status == HQ_OK) status = stream.writeAll(block.data(), block.size(), stall);
  return status;
}

TEST(PlainStream, BytesCrossAndThePeersEndReadsAsZero) {
  Pair pair;
  EXPECT_FALSE(pair.near->encrypted());
  ASSERT_EQ(pair.near->writeAll("abc", 3, 1s), HQ_OK);
  char got[8] = {};
  ASSERT_EQ(pair.far->read(got, sizeof got), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  pair.near.reset();
  EXPECT_EQ(pair.far->read(got, sizeof got), 0);
  EXPECT_EQ(pair.far->writeAll("x", 1, 1s), HQ_E_CLOSED);
}

TEST(PlainStream, ShutdownWakesABlockedReadOrWrite) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    Pair pair(kind);
    ssize_t read = 0;
    std::atomic<pid_t> readerThread{0}, writerThread{0};
    std::thread reader([&] {
      readerThread = gettid();
      char byte;
      read = pair.near->read(&byte, 1);
    });
    Status written = HQ_OK;
    std::thread writer([&] {
      writerThread = gettid();
      written = writeUntilStalled(*pair.near, 60s);
    });
    EXPECT_TRUE(hq::testing::eventually([&] {
      return readerThread != 0 && writerThread != 0 && hq::testing::threadSleeping(readerThread) &&
             hq::testing::threadSleeping(writerThread);
    }));
    pair.near->shutdown();
    reader.join();
    writer.join();
    EXPECT_EQ(read, -1);
    EXPECT_EQ(written, HQ_E_CLOSED);
  }
}

// A shutdown may come before the read reaches recv, while it is in recv, or after: the read
// returns -1 in every case (a wake-up lost between the check and the recv would hang it).
TEST(PlainStream, AShutdownAtAnyMomentOfAReadEndsIt) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    for (int round = 0; round < 100; ++round) {
      Pair pair(kind);
      ssize_t read = 0;
      std::thread reader([&] {
        char byte;
        read = pair.near->read(&byte, 1);
      });
      pair.near->shutdown();
      reader.join();
      ASSERT_EQ(read, -1) << "round " << round;
    }
  }
}

// The peer's end of its output (as endOutput sends it) is read as the end, while this side still
// writes to the peer.
TEST(PlainStream, APeerThatEndsItsOutputIsReadToItsEndAndStillReads) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    Pair pair(kind);
    ASSERT_EQ(pair.far->writeAll("last", 4, 1s), HQ_OK);
    pair.far->endOutput();
    char got[8] = {};
    ASSERT_EQ(pair.near->read(got, sizeof got), 4);
    EXPECT_EQ(pair.near->read(got, sizeof got), 0);
    ASSERT_EQ(pair.near->writeAll("answer", 6, 1s), HQ_OK);
    EXPECT_EQ(pair.far->read(got, sizeof got), 6);
    EXPECT_EQ(std::string(got, 6), "answer");
  }
}

TEST(PlainStream, APeerThatTakesNothingStallsAWriteIntoItsTimeOut) {
  Pair pair;
  EXPECT_EQ(writeUntilStalled(*pair.near, 100ms), HQ_E_TIMEOUT);
}

TEST(StreamDeadline, ShutsTheStreamOnlyWhenTheTimeIsUpFirst) {
  Pair pair;
  {
    StreamDeadline deadline(*pair.near, 60s);
    EXPECT_FALSE(deadline.finish());
  }
  ASSERT_EQ(pair.far->writeAll("a", 1, 1s), HQ_OK);
  char byte;
  ASSERT_EQ(pair.near->read(&byte, 1), 1);  // the stream still works

  StreamDeadline deadline(*pair.near, 50ms);
  EXPECT_EQ(pair.near->read(&byte, 1), -1);  // woken by the deadline
  EXPECT_TRUE(deadline.finish());
}

}  // namespace
}  // namespace hq::transport

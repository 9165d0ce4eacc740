// The plain byte stream's waits end as the contract says: a shutdown wakes a blocked read or
// write, a peer that takes nothing stalls a write into its time-out, a peer that is gone closes.
#include "platform/rux/transport/plain_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/rux/transport/stream_deadline.h"
#include "runtime/testsupport/eventually.h"
#include "runtime/testsupport/sleeping_thread.h"

namespace hq::transport {
namespace {

using namespace std::chrono_literals;

struct Pair {
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    near = plainStream(fds[0]);
    far = plainStream(fds[1]);
  }
  std::unique_ptr<ByteStream> near, far;
};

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
  Pair pair;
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

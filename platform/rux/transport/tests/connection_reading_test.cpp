// A caller that reads its own answer, against a serving end written by hand: with nothing exported
// or listened to, the reading goes on offer between calls and the next caller takes it. It keeps
// its deadline, and whatever is not an answer for a caller goes to another thread.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/transport/tests/raw_frames.h"
#include "platform/rux/transport/tests/session_fixture.h"

namespace hq::transport {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class CallerReading : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = std::make_unique<RemoteConnection>(plainStream(fds[0]), ConnectionOptions{},
                                                 wire::kMaxFrameBody);
    server_ = plainStream(fds[1]);
    client_->start();
  }
  void TearDown() override {
    server_->shutdown();
    if (peer_.joinable()) peer_.join();
    client_->close();
  }

  // The serving end's next frame, a call: its request id.
  uint32_t nextCall() {
    wire::Frame frame;
    EXPECT_TRUE(readFrame(*server_, &frame));
    EXPECT_EQ(frame.kind, wire::kFrameCall);
    return frame.requestId;
  }
  static std::vector<uint8_t> replyOf(uint32_t requestId, int32_t sum) {
    wire::Reply reply;
    reply.outputs = {{RUX_ARG_I32_OUT, sum}};
    return bodyFrame(wire::kFrameReply, requestId, reply);
  }
  void send(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(server_->writeAll(bytes.data(), bytes.size(), std::chrono::milliseconds(kWaitMs)),
              HQ_OK);
  }
  // One call to the hand-written end: its status, and its sum when answered.
  Status add(int32_t* sum, std::chrono::milliseconds timeout = 10s) {
    wire::Reply reply;
    Status status = client_->call(kTarget, 0, addArgs(1, 2), &reply, timeout);
    if (status == HQ_OK) *sum = std::get<int32_t>(reply.outputs.at(0).data);
    return status;
  }

  const wire::WireRef kTarget{wire::kRefSenderExport, 1, kAdderIid};
  std::unique_ptr<RemoteConnection> client_;
  std::unique_ptr<ByteStream> server_;
  std::thread peer_;
};

TEST_F(CallerReading, HalfAnAnswerLetsTheCallTimeOutAndTheRestIsDroppedLater) {
  std::promise<void> timedOut;
  peer_ = std::thread([&] {
    send(replyOf(nextCall(), 1));
    std::vector<uint8_t> late = replyOf(nextCall(), 2);
    send({late.begin(), late.begin() + 5});
    timedOut.get_future().wait();
    send({late.begin() + 5, late.end()});
    send(replyOf(nextCall(), 3));
  });
  int32_t sum = 0;
  ASSERT_EQ(add(&sum), HQ_OK);
  EXPECT_EQ(sum, 1);
  EXPECT_EQ(add(&sum, 200ms), HQ_E_TIMEOUT);
  timedOut.set_value();
  ASSERT_EQ(add(&sum), HQ_OK);
  EXPECT_EQ(sum, 3);
}

TEST_F(CallerReading, WhatIsNotAnAnswerEndsTheConnectionOffTheCallersThread) {
  std::promise<std::thread::id> endedOn;
  client_->onEnd([&](Status) { endedOn.set_value(std::this_thread::get_id()); });
  peer_ = std::thread([&] {
    send(replyOf(nextCall(), 1));
    nextCall();
    // An event nobody listens to is dropped; the goodbye ends the connection.
    send(bodyFrame(wire::kFrameEvent, 0, wire::Event{7, 0, {}}));
    send(bodyFrame(wire::kFrameGoodbye, 0, wire::Goodbye{}));
  });
  int32_t sum = 0;
  ASSERT_EQ(add(&sum), HQ_OK);
  EXPECT_EQ(add(&sum), HQ_E_CLOSED);
  std::future<std::thread::id> ended = endedOn.get_future();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_NE(ended.get(), std::this_thread::get_id());
}

TEST_F(CallerReading, CallersOfManyThreadsEachGetTheirOwnAnswer) {
  constexpr int kCallers = 8, kCalls = 50;
  peer_ = std::thread([&] {
    wire::Frame frame;
    while (readFrame(*server_, &frame)) send(replyOf(frame.requestId, int32_t(frame.requestId)));
  });
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        int32_t sum = 0;
        if (add(&sum) != HQ_OK || sum <= 0) ++wrong;
      }
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

size_t threadsOfThisProcess() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// The threads that watch and read connections end with them: a process that closed its
// connections has no thread of theirs left to wait for at its exit.
TEST(ConnectionThreads, EndWithTheLastConnection) {
  size_t before = threadsOfThisProcess();
  {
    auto adder = makeAdder();
    SessionPair pair = openPair(endpointFor(adder), PlainHello());
    ASSERT_EQ(pair.clientStatus, HQ_OK);
    wire::Reply reply;
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(pair.client->call(pair.root, 0, addArgs(i, 1), &reply), HQ_OK);
    pair.client->close();
    pair.server->close();
  }
  EXPECT_EQ(threadsOfThisProcess(), before);
}

}  // namespace
}  // namespace hq::transport

// The caller's side of an opening on a stream whose first bytes were read before it was handed
// over (after a Connect Back conversation): they are read first, and what follows the welcome in
// them is the session's first frames.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/rux/transport/socket_io.h"
#include "platform/rux/transport/tests/session_fixture.h"
#include "platform/rux/wire/frame.h"

namespace hq::transport {
namespace {

using namespace testing;
using namespace std::chrono_literals;

template <typename Body>
void appendFrame(uint8_t kind, const Body& body, std::vector<uint8_t>* out) {
  std::vector<uint8_t> bytes;
  ASSERT_EQ(wire::encodeBody(body, &bytes), HQ_OK);
  ASSERT_EQ(wire::writeFrame(wire::Frame{kind, 0, bytes}, out), HQ_OK);
}

TEST(OpeningPreread, BytesReadBeforeTheHandOverComeFirst) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // What the server already said: its opening, the welcome and a goodbye, none of it on the socket.
  std::vector<uint8_t> preread;
  wire::writeOpening(&preread);
  const wire::Welcome welcome{7, wire::kMaxFrameBody, 5, kAdderIid};
  appendFrame(wire::kFrameWelcome, welcome, &preread);
  appendFrame(wire::kFrameGoodbye, wire::Goodbye{HQ_OK}, &preread);
  // The server's end reads the caller's opening and hello and keeps the socket open meanwhile.
  std::thread server([fd = fds[1]] {
    uint8_t byte;
    while (::read(fd, &byte, 1) == 1) {
    }
    ::close(fd);
  });
  std::unique_ptr<RemoteConnection> client;
  wire::WireRef root;
  ASSERT_EQ(openSession(plainStream(fds[0]), PlainHello(), {}, &client, &root, preread), HQ_OK);
  EXPECT_EQ(root.exportId, 5u);
  EXPECT_TRUE(root.iid == kAdderIid);
  // The goodbye after the welcome ends the session, though the socket stays quiet.
  for (int i = 0; i < 1000 && client->ended() == HQ_OK; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_NE(client->ended(), HQ_OK);
  client->close();
  server.join();
}

}  // namespace
}  // namespace hq::transport

#include "tools/hqconnect/stdio_relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "platform/rux/transport/plain_stream.h"

namespace hqconnect {
namespace {

std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(got));
  return out;
}

void writeAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void closeEnd(int which) {
    ::close(fds[which]);
    fds[which] = -1;
  }
  int fds[2] = {-1, -1};
};

// The server side of a socket pair: echoes until the client's end, then one last line.
void echoServer(int fd) {
  std::string received;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    received.append(buffer, size_t(got));
    ::send(fd, buffer, size_t(got), MSG_NOSIGNAL);
  }
  std::string last = "after " + std::to_string(received.size()) + "\n";
  ::send(fd, last.data(), last.size(), MSG_NOSIGNAL);
  ::close(fd);
}

// The end of the input reaches the server as its end of input, and what the server says after it
// still reaches the output; the server's close ends the relay.
TEST(StdioRelay, TheEndOfInputIsPassedOnAndTheServersLastWordsArrive) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::thread server(echoServer, pair[1]);
  auto stream = hq::transport::plainStream(pair[0]);
  Pipe input, output;
  std::string big(200000, 'x');
  std::thread feeder([&] {
    writeAll(input.fds[1], big);
    input.closeEnd(1);
  });
  std::string relayed;
  std::thread drainer([&] { relayed = readAll(output.fds[0]); });
  std::string error;
  TrailingRefusal trailing;
  EXPECT_TRUE(relayStdio(*stream, {'h', 'i', '\n'}, input.fds[0], output.fds[1], &error,
                         &trailing))
      << error;
  output.closeEnd(1);
  feeder.join();
  drainer.join();
  server.join();
  EXPECT_EQ(relayed, "hi\n" + big + "after 200000\n");
}

// A server that closes while the input is still open ends the relay at once.
TEST(StdioRelay, TheServersCloseEndsTheRelayWhileInputStaysOpen) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  writeAll(pair[1], "bye\n");
  ::close(pair[1]);
  auto stream = hq::transport::plainStream(pair[0]);
  Pipe input, output;
  std::string error;
  TrailingRefusal trailing;
  EXPECT_TRUE(relayStdio(*stream, {}, input.fds[0], output.fds[1], &error, &trailing)) << error;
  output.closeEnd(1);
  EXPECT_EQ(readAll(output.fds[0]), "bye\n");
}

TEST(StdioRelay, AnOutputThatCannotBeWrittenIsAFailure) {
  std::signal(SIGPIPE, SIG_IGN);  // as hqconnect does: the write fails instead
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  writeAll(pair[1], "lost\n");
  auto stream = hq::transport::plainStream(pair[0]);
  Pipe input, output;
  output.closeEnd(0);
  std::string error;
  TrailingRefusal trailing;
  EXPECT_FALSE(relayStdio(*stream, {}, input.fds[0], output.fds[1], &error, &trailing));
  EXPECT_NE(error.find("cannot write to standard output"), std::string::npos) << error;
  ::close(pair[1]);
}

}  // namespace
}  // namespace hqconnect

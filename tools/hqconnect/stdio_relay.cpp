#include "tools/hqconnect/stdio_relay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace hqconnect {

namespace {

// A server that reads slowly holds standard input back as long as it takes: no time-out.
constexpr std::chrono::milliseconds kNoStallBound{-1};

bool writeAll(int output, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(output, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= size_t(written);
  }
  return true;
}

// The input to the server on a thread of its own, until its end, the server's, or stop().
class InputPump {
 public:
  InputPump(hq::ByteStream& stream, int input)
      : stream_(stream),
        input_(input),
        wake_(::eventfd(0, EFD_CLOEXEC)),
        thread_([this] { run(); }) {}
  ~InputPump() {
    stop();
    thread_.join();
    ::close(wake_);
  }
  void stop() {
    uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  void run() {
    uint8_t buffer[16384];
    for (;;) {
      pollfd fds[2] = {{input_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      ssize_t got = ::read(input_, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        stream_.endOutput();
        return;
      }
      // A server that is gone: the reader sees its end.
      if (stream_.writeAll(buffer, size_t(got), kNoStallBound) != hq::HQ_OK) return;
    }
  }

  hq::ByteStream& stream_;
  const int input_;
  const int wake_;
  std::thread thread_;
};

}  // namespace

bool relayStdio(hq::ByteStream& stream, const std::vector<uint8_t>& first, int input, int output,
                std::string* error, TrailingRefusal* trailing) {
  trailing->add(first.data(), first.size());
  if (!writeAll(output, first.data(), first.size())) {
    *error = std::string("cannot write to standard output: ") + std::strerror(errno);
    return false;
  }
  InputPump pump(stream, input);
  uint8_t buffer[16384];
  bool ended = false;
  for (;;) {
    ssize_t got = stream.read(buffer, sizeof buffer);
    if (got == 0) {
      ended = true;
      break;
    }
    if (got < 0) {
      *error = "the connection failed";
      break;
    }
    trailing->add(buffer, size_t(got));
    if (!writeAll(output, buffer, size_t(got))) {
      *error = std::string("cannot write to standard output: ") + std::strerror(errno);
      break;
    }
  }
  // The pump may wait in a send to a server that reads no more: the shutdown ends that wait.
  pump.stop();
  stream.shutdown();
  return ended;
}

}  // namespace hqconnect

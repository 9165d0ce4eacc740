// A listener service loaded through a kernel, a test protocol with a record that reports what
// the listener calls, and blocking TCP clients.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hq/hqruxsam.h"
#include "platform/kernel/kernel_factory.h"

namespace hq::test {

// What the listener did, as the test protocol saw it.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  int accepts = 0;         // handler calls
  int taken = 0;           // connections the handler took
  int aborts = 0;
  int ends = 0;            // destroy entries
  int peerEnds = 0;        // ends of input the echo saw, each once it let go of its references
  uint32_t largestOffer = 0;
  std::vector<uint16_t> ports;
  std::vector<std::u16string> peers;
  std::string data;        // bytes of the data reports

  template <typename Change>
  void note(Change change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }
  // A guard against a hang, not a measure: the conditions come within milliseconds.
  bool waitFor(std::function<bool()> done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), done);
  }
};

// The test protocol: a u32 little-endian length and that many bytes, answered "OK:" + bytes;
// then every data report is echoed until the peer goes.
struct EchoConversation {
  ConversationRecord base;
  Recorder* recorder;
};

// Ends the connection as the protocols do: the status word by compare-and-swap, then the
// accepted reference; then the reference of the find.
inline void endFound(ListenerConnection* connection, Status status) {
  uint32_t expected = 0;
  if (connection->status.compare_exchange_strong(expected, status)) connection->release();
  connection->release();
}

inline Status echoDestroy(ConversationRecord* self) {
  auto* conversation = reinterpret_cast<EchoConversation*>(self);
  conversation->recorder->note([&] { conversation->recorder->ends++; });
  delete conversation;
  return HQ_OK;
}

struct EchoBinding {
  ProtocolBinding binding;
  Recorder* recorder;
  ListenerService* service;
};

inline ListenerConnection* findFor(ListenerService* listener, ListenerEvent* event) {
  ListenerConnection* connection = listener->findConnection(HQ_CONN_FIND_HELD, event->connectionId);
  if (connection) listener->releaseFound(connection);
  return connection;
}

inline Recorder* recorderOf(ListenerConnection* connection) {
  return reinterpret_cast<EchoConversation*>(connection->record)->recorder;
}

inline void echoDataReady(ListenerService* listener, ListenerEvent* event) {
  ListenerConnection* connection = findFor(listener, event);
  if (!connection) return;
  char buffer[4096];
  uint64_t count = sizeof(buffer);
  Status status = connection->read(buffer, &count, HQ_READ_PARTIAL, 0);
  if (status != HQ_OK) {
    Recorder* recorder = recorderOf(connection);
    endFound(connection, status);
    recorder->note([&] { recorder->peerEnds++; });
    return;
  }
  recorderOf(connection)->note([&] { recorderOf(connection)->data.append(buffer, count); });
  connection->send(buffer, count, 0);
  connection->rearm(0);
  connection->release();
}

inline void echoAbort(ListenerService* listener, ListenerEvent* event, StatusSink*) {
  ListenerConnection* connection = findFor(listener, event);
  if (!connection) return;
  recorderOf(connection)->note([&] { recorderOf(connection)->aborts++; });
  endFound(connection, HQ_E_CLOSED);
}

inline Status echoAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* echo = reinterpret_cast<EchoBinding*>(binding);
  ListenerAcceptInfo* info = connection->acceptInfo;
  echo->recorder->note([&] {
    echo->recorder->accepts++;
    if (info->count > echo->recorder->largestOffer) echo->recorder->largestOffer = info->count;
  });
  if (info->count < 4) return HQ_OK;  // the listener calls again with more
  uint32_t length;
  std::memcpy(&length, info->data, 4);
  if (length > 1 << 20) return HQ_E_INVALID_ARG;
  std::string body(reinterpret_cast<const char*>(info->data) + 4, info->count - 4);
  if (body.size() > length) body.resize(length);
  if (body.size() < length) {
    size_t have = body.size();
    body.resize(length);
    uint64_t count = length - have;
    Status status = connection->read(&body[have], &count, 0, 0);
    if (status != HQ_OK) return status;
  }
  std::string answer = "OK:" + body;
  connection->send(answer.data(), answer.size(), 0);

  auto* conversation = new EchoConversation{};
  conversation->base.destroy = echoDestroy;
  conversation->base.dataReady = echoDataReady;
  conversation->base.abort = echoAbort;
  conversation->recorder = echo->recorder;
  connection->record = &conversation->base;
  connection->mode = HQ_CONV_MODE_OPERATOR;
  echo->recorder->note([&] {
    echo->recorder->taken++;
    echo->recorder->ports.push_back(info->port);
    echo->recorder->peers.emplace_back(connection->peerAddress, connection->peerAddressLength);
  });
  info->connection = nullptr;
  info->release(info);
  return HQ_OK;
}

// A blocking client socket.
class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  // 0, or the errno of the connect.
  int connectTo(const char* address, uint16_t port) {
    sockaddr_storage target{};
    socklen_t length;
    if (std::strchr(address, ':')) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&target);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      ::inet_pton(AF_INET6, address, &in6->sin6_addr);
      length = sizeof(*in6);
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&target);
      in4->sin_family = AF_INET;
      in4->sin_port = htons(port);
      ::inet_pton(AF_INET, address, &in4->sin_addr);
      length = sizeof(*in4);
    }
    fd_ = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{20, 0};  // a guard against a hang
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&target), length) == 0 ? 0 : errno;
  }

  bool sendAll(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }

  // Exactly count bytes, or what came before the peer closed.
  std::string receive(size_t count) {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
      ssize_t n = ::recv(fd_, &bytes[got], count - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    bytes.resize(got);
    return bytes;
  }

  // True when the peer closed (or reset) the connection.
  bool sawEnd() {
    char byte;
    return ::recv(fd_, &byte, 1, 0) <= 0;
  }

  void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

  // Closes with a reset instead of an orderly close.
  void reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    ::close(fd_);
    fd_ = -1;
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

inline std::string framed(const std::string& body) {
  uint32_t length = uint32_t(body.size());
  return std::string(reinterpret_cast<const char*>(&length), 4) + body;
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KernelConfig config;
    config.options = kernelOptions_;
    kernel_ = createHostKernel(config);
    ASSERT_NE(kernel_, nullptr);
    ExtModuleHeader* ext = kernel_->hqExtLoad(u"hqruxsam", 8, nullptr);
    ASSERT_NE(ext, nullptr);
    service_ = static_cast<ListenerService*>(ext);
    echo_.binding.handler = echoAccept;
    echo_.recorder = &recorder_;
    echo_.service = service_;
  }
  void TearDown() override {
    if (service_) service_->release();
  }

  // A started listener carrying the protocol kinds given; its bound port in *port.
  Listener* listen(const char16_t* host, std::vector<uint32_t> kinds, uint16_t* port,
                   uint16_t wanted = 0) {
    uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT] = {};
    for (uint32_t kind : kinds) protocols[kind] = 1;
    uint32_t error = 0;
    Listener* listener = service_->createListener(
        host, uint32_t(std::char_traits<char16_t>::length(host)), wanted, HQ_LISTEN_PROTOCOL_COUNT,
        protocols, 0, &error);
    if (!listener) return nullptr;
    *port = listener->boundPort();
    if (listener->start(0, 0) != HQ_OK) {
      listener->destroy();
      return nullptr;
    }
    return listener;
  }

  // Host options and named values of the kernel the service is loaded through (set before SetUp).
  std::vector<std::string> kernelOptions_;
  KernelHandle kernel_;
  ListenerService* service_ = nullptr;
  Recorder recorder_;
  EchoBinding echo_{};
};

}  // namespace hq::test

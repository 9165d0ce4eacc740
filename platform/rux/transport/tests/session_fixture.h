// Two ends of a remote-call session over a socket pair, and objects to call across it.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/session_opening.h"

namespace hq::transport::testing {

inline RuxUuid uuidOf(uint8_t first) {
  RuxUuid uuid{};
  for (uint8_t i = 0; i < 16; ++i) uuid.bytes[i] = uint8_t(first + i);
  return uuid;
}

inline const RuxUuid kClass = uuidOf(0x10);
inline const RuxUuid kAdderIid = uuidOf(0x20);
inline const RuxUuid kBouncerIid = uuidOf(0x30);

// A gate a method waits at until the test opens it.
class Latch {
 public:
  void open() {
    { std::lock_guard lock(mutex_); open_ = true; }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void waitForWaiter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool waiting_ = false;
};

inline const RuxUuid kExceptionId = uuidOf(0x50);

// Method 0: (i32 a, i32 b, i32 out) -> a + b. Method 1: raises an exception. Method 2: waits at
// the latch, then answers 0. Other methods are refused.
class Adder final : public RemoteObject {
 public:
  Status invoke(RemoteConnection&, uint16_t method, const std::vector<wire::CallValue>& args,
                wire::Reply* reply) override {
    if (method == 1) {
      reply->status = wire::kExceptionStatus;
      reply->exceptionId = kExceptionId;
      reply->exceptionCode = 0x8004700a;
      reply->exceptionText = u"no port";
      return HQ_OK;
    }
    if (method == 2) {
      latch.wait();
      return HQ_OK;
    }
    if (method == 3) {  // ends the wait of method 2
      latch.open();
      return HQ_OK;
    }
    if (method != 0) return HQ_E_RUX_NO_METHOD;
    if (args.size() != 3 || args[0].kind != RUX_ARG_I32 || args[1].kind != RUX_ARG_I32 ||
        args[2].kind != RUX_ARG_I32_OUT)
      return HQ_E_RUX_VALUE_KIND;
    int32_t sum = std::get<int32_t>(args[0].data) + std::get<int32_t>(args[1].data);
    wire::CallValue& out = reply->outputs.emplace_back();
    out.kind = RUX_ARG_I32_OUT;
    out.data = sum;
    return HQ_OK;
  }
  std::shared_ptr<RemoteObject> query(const RuxUuid& iid) override {
    return iid == kAdderIid ? self.lock() : nullptr;
  }

  std::weak_ptr<Adder> self;
  Latch latch;
};

inline std::shared_ptr<Adder> makeAdder() {
  auto adder = std::make_shared<Adder>();
  adder->self = adder;
  return adder;
}

struct SessionPair {
  std::unique_ptr<RemoteConnection> server;
  std::unique_ptr<RemoteConnection> client;
  wire::WireRef root;
  PeerIdentity peer;
  Status serverStatus = HQ_OK;
  Status clientStatus = HQ_OK;
};

inline ServerEndpoint endpointFor(std::shared_ptr<RemoteObject> root) {
  return ServerEndpoint{kClass, std::move(root), kAdderIid, 42, false, {}};
}

// Opens both ends at once, the server on a thread of its own.
inline SessionPair openPair(const ServerEndpoint& endpoint, const wire::Hello& hello,
                            const ConnectionOptions& options = {}) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  SessionPair pair;
  std::thread server([&] {
    pair.serverStatus =
        acceptSession(plainStream(fds[0]), {}, endpoint, options, &pair.server, &pair.peer);
  });
  pair.clientStatus = openSession(plainStream(fds[1]), hello, options, &pair.client, &pair.root);
  server.join();
  return pair;
}

// A hello that asks for the test class, the caller named by the transport.
struct PlainHello : wire::Hello {
  PlainHello() {
    clsid = kClass;
    clientHost = u"test";
  }
};

inline std::vector<wire::CallValue> addArgs(int32_t a, int32_t b) {
  return {{RUX_ARG_I32, a}, {RUX_ARG_I32, b}, {RUX_ARG_I32_OUT, std::monostate{}}};
}

}  // namespace hq::transport::testing

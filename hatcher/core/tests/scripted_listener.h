// A listener connection and listener service played by a test or a fuzz target: bytes to read are
// queued by the caller, sent bytes are kept, and references behave as the listener's do (the last
// release calls the attached record's destroy). Misuse a real listener would not survive (a
// release past the last reference, an empty read) aborts, so a fuzz run reports it.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hq/hqruxsam.h"
#include "runtime/testsupport/listener_stub.h"

namespace hq::testing {

class FakeConnection final : public ListenerConnection {
 public:
  FakeConnection() {
    peerAddress = u"192.0.2.7";
    peerAddressLength = 9;
    id = 7;
  }
  void release() override {
    if (refs <= 0) std::abort();
    ++releases;
    if (--refs == 0 && record && record->destroy) {
      record->destroy(record);
      destroyed = true;
    }
  }
  Status read(void* dest, uint64_t* count, uint32_t, uint64_t) override {
    if (*count == 0) std::abort();
    if (input.empty()) {
      *count = 0;
      return HQ_E_CLOSED;
    }
    uint64_t n = std::min<uint64_t>(*count, input.size());
    std::memcpy(dest, input.data(), n);
    input.erase(0, n);
    *count = n;
    return HQ_OK;
  }
  Status rearm(uint32_t flags) override {
    ++rearms;
    wantsOutput = flags & HQ_REARM_OUTPUT;
    return HQ_OK;
  }
  Status send(const void* bytes, uint64_t count, uint32_t) override {
    if (sendsLeft == 0) return HQ_E_CLOSED;
    if (sendsLeft > 0) --sendsLeft;
    ++sends;
    sent.append(static_cast<const char*>(bytes), count);
    return HQ_OK;
  }
  Status close() override { return HQ_OK; }
  void addRef() override { ++refs; }
  Status awaitAnswer(uint32_t) override { return HQ_OK; }

  bool ended() const { return refs == 0; }
  // What the listener does with a connection still open at its own end.
  void endIfOpen() {
    if (refs <= 0 || !record) return;
    refs = 1;
    release();
  }
  // A fresh connection in the same place, for the next case of a table.
  void reset() {
    endIfOpen();
    record = nullptr;
    mode = 0;
    status = 0;
    input.clear();
    sent.clear();
    refs = 1;
    releases = rearms = sends = 0;
    sendsLeft = -1;
    wantsOutput = false;
    destroyed = false;
  }

  std::string input;  // what the next reads hand out
  std::string sent;
  int refs = 1;       // the accepted reference
  int releases = 0;
  int rearms = 0;
  int sends = 0;
  int sendsLeft = -1;  // sends that succeed before the rest fail; -1: all
  bool wantsOutput = false;  // the last rearm asked for an output report
  bool destroyed = false;
};

class FakeListener final : public ListenerStub {
 public:
  explicit FakeListener(FakeConnection* connection) : connection_(connection) {}
  // A request read as the listener reads one: the connection gets the conversation given here;
  // without one, HQ_E_NOT_SUPPORTED.
  Status readRequest(ListenerConnection* connection) override {
    if (!bridge) return HQ_E_NOT_SUPPORTED;
    connection->bridge = bridge;
    return HQ_OK;
  }
  ListenerConnection* findConnection(uint32_t, uint32_t id) override {
    if (!connection_ || connection_->ended() || id != connection_->id) return nullptr;
    connection_->addRef();
    return connection_;
  }

  BridgeConversation* bridge = nullptr;

 private:
  FakeConnection* connection_;
};

// A conversation's fail entry as the listener's: the first status stays, and a hand-over that
// comes after it is told it came too late.
inline uint8_t recordFail(BridgeConversation* self, Status status, uint32_t) {
  if (!self->finalStatus) self->finalStatus = status;
  else if (status == HQ_E_CLOSED) self->handOverState = 0;
  return 0;
}

}  // namespace hq::testing

// Connect Back on the launching fixture: children in the launched-server table, Connect Back and
// client connections played by the test (what the server sends is queued, what the hatcher sends
// kept), a listener that knows them by id, and the hello bytes a launched server sends.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hatcher/core/connect_back/callback_hello.h"
#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/tests/scripted_listener.h"
#include "hatcher/launch/hatcher_event_firers.h"
#include "hatcher/launch/tests/launch_fixture.h"

namespace hq::testing {

// A connection whose references behave as the listener's: close ends it once (the accepted
// reference), the last release destroys the attached record.
class CbConnection final : public ListenerConnection {
 public:
  explicit CbConnection(uint32_t number) {
    peerAddress = u"192.0.2.7";
    peerAddressLength = 9;
    id = number;
  }
  void release() override {
    int left = --refs;
    if (left < 0) std::abort();
    if (left == 0 && record && record->destroy) record->destroy(record);
  }
  Status read(void* dest, uint64_t* count, uint32_t flags, uint64_t) override {
    uint64_t want = *count;
    if (input.empty() && peerOpen && (flags & HQ_READ_NOW)) {
      *count = 0;
      return HQ_OK;
    }
    // A read that does not wait takes what has come, as a partial one does.
    if (input.empty() || (!(flags & (HQ_READ_PARTIAL | HQ_READ_NOW)) && input.size() < want)) {
      *count = 0;
      return HQ_E_CLOSED;
    }
    uint64_t n = std::min<uint64_t>(want, input.size());
    std::memcpy(dest, input.data(), n);
    input.erase(0, n);
    *count = n;
    return HQ_OK;
  }
  Status rearm(uint32_t) override {
    ++rearms;
    return HQ_OK;
  }
  Status send(const void* bytes, uint64_t count, uint32_t flags) override {
    if (failSends) return HQ_E_CLOSED;
    sent.append(static_cast<const char*>(bytes), count);
    sendFlags.push_back(flags);
    return HQ_OK;
  }
  Status close() override {
    if (!closed.exchange(true)) release();
    return HQ_OK;
  }
  void addRef() override { ++refs; }
  Status awaitAnswer(uint32_t timeoutMs) override {
    answerTimeoutMs = timeoutMs;
    return closed ? HQ_E_CLOSED : HQ_OK;
  }

  std::atomic<int> refs{1};
  uint32_t answerTimeoutMs = 0;  // the answer's deadline asked for last; 0: none
  bool peerOpen = false;         // with no input left, a read that does not wait finds nothing
  std::atomic<bool> closed{false};
  std::string input;
  std::string sent;
  std::vector<uint32_t> sendFlags;
  int rearms = 0;
  bool failSends = false;
};

class CbListener final : public ListenerStub {
 public:
  // As the listener's table: a connection that ended, or whose last reference is going, is not
  // found; a reference is taken only while another one is still held.
  ListenerConnection* findConnection(uint32_t, uint32_t id) override {
    auto found = connections.find(id);
    if (found == connections.end() || found->second->closed) return nullptr;
    std::atomic<int>& refs = found->second->refs;
    int value = refs.load();
    do {
      if (value <= 0) return nullptr;
    } while (!refs.compare_exchange_weak(value, value + 1));
    return found->second;
  }
  Status takeInput(ListenerConnection*, uint8_t* dest, uint32_t capacity, uint32_t* size) override {
    *size = uint32_t(std::min<size_t>(capacity, clientInput.size()));
    std::memcpy(dest, clientInput.data(), *size);
    return HQ_OK;
  }
  Status takeStream(ListenerConnection*, ByteStream**, uint8_t*, uint32_t,
                    uint32_t* size) override {
    *size = 0;
    ++streamsAsked;
    return HQ_E_NOT_SUPPORTED;
  }

  std::map<uint32_t, CbConnection*> connections;
  std::string clientInput;  // what the client sent after its request
  int streamsAsked = 0;
};

// A launch waiter that counts its posts.
class CountingEvent final : public HostEvent {
 public:
  void release() override {}
  void hqEventPost(uint32_t value) override {
    code = value;
    ++posts;
  }
  Status hqEventGetCode(uint32_t* value) override {
    *value = code;
    return posts ? HQ_OK : HQ_E_NOT_POSTED;
  }
  void hqEventReset() override { posts = 0; }
  bool isPosted() const override { return posts > 0; }
  std::atomic<int> posts{0};
  uint32_t code = 0;
};

inline std::atomic<int> serverStarts{0};
inline Status countStart(CompRef*, CallCtx*, const RuxUuid&) {
  ++serverStarts;
  return HQ_OK;
}
inline constexpr ShtcEventFirers kCountingFirers{countStart, nullptr, nullptr};

// Makes children that start nothing.
class QuietService final : public LaunchService {
 public:
  QuietService(HatcherConfig* config, ServerDef* def) : config_(config), def_(def) {}
  Status destroy() override { return HQ_OK; }
  ServerDef* definition() const override { return def_; }
  HatcherConfig* configuration() const override { return config_; }
  Status childReportsHost(ChildRec*) override {
    ++hostReports;
    return HQ_OK;
  }
  int hostReports = 0;

 private:
  HatcherConfig* config_;
  ServerDef* def_;
};

inline std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = char(value >> (8 * i));
  return bytes;
}

inline std::string proofBytes(const uint8_t proof[16]) {
  return std::string(reinterpret_cast<const char*>(proof), 16);
}

// A versioned hello (0x81, or 0x82 with host text) followed by proof.
inline std::string helloBytes(uint8_t major, uint8_t minor, uint32_t childId,
                              const std::string& proof, const std::u16string* host = nullptr) {
  std::string bytes(1, char(host ? SHTC_CB_HELLO_HOST : SHTC_CB_HELLO_VERSION));
  bytes += char(major);
  bytes += char(minor);
  bytes += le32(childId);
  if (host) {
    bytes += le32(uint32_t(host->size() * 2));
    for (char16_t unit : *host) {
      bytes += char(unit & 0xff);
      bytes += char(unit >> 8);
    }
  }
  return bytes + proof;
}

class ConnectBackFixture : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    state.logger = &textLogger;
    state.listener = &listener;
    state.compRef = &compRef;
    def.launchService = &service;
    binding.context = &state;
    serverStarts = 0;
    shtcSetEventFirers(&kCountingFirers);
    listener.connections[back.id] = &back;
    listener.connections[client.id] = &client;
    conversation.fail = recordFail;
    conversation.connection = &client;
    conversation.packet = request;
    conversation.packetLength = sizeof request;
  }
  void TearDown() override {
    for (CbConnection* connection : {&back, &client}) connection->close();
    state.launchedServers->hqMapClear();
    if (conversation.replySink) conversation.replySink->release();
    shtcSetEventFirers(nullptr);
    state.listener = nullptr;
    LaunchFixture::TearDown();
  }
  // A child of the current configuration in the table (unheld), with waiter.
  ChildRec* addChild(HostEvent* waiter) {
    uint8_t key[16] = {};
    ChildRec* child = nullptr;
    EXPECT_EQ(
        shtcChildCreate(&service, u"alice", nullptr, waiter, key, SHTC_CHILD_IN_TABLE, &child),
        HQ_OK);
    state.launchedServers->hqMapUnhold(child->tableNode);
    child->tableNode = nullptr;
    return child;
  }
  // The client waits for child, as a plain launch leaves it.
  void clientWaits(ChildRec* child, uint8_t major, uint8_t minor) {
    conversation.versionMajor = major;
    conversation.versionMinor = minor;
    child->waitingConnectionId = client.id;
    child->clientConversation = &conversation;
    client.bridge = &conversation;
  }
  // The Connect Back connection offers bytes, on a port with these protocols.
  Status offer(const std::string& bytes, std::vector<uint32_t> kinds = {HQ_PROTO_CONNECT_BACK}) {
    offered = bytes;
    info = ListenerAcceptInfo{};
    info.data = reinterpret_cast<const uint8_t*>(offered.data());
    info.count = uint32_t(offered.size());
    info.port = 8581;
    for (uint32_t kind : kinds) info.protocols[kind] = 1;
    info.connection = &back;
    info.release = [](ListenerAcceptInfo*) {};
    back.acceptInfo = &info;
    return shtcCallbackAccept(&binding, &back);
  }
  // The listener's report of the Connect Back connection to the record attached to it: its input
  // (or end), else the abort of a reset or a passed deadline.
  void report(bool abort = false) {
    ListenerEvent event;
    event.connectionId = back.id;
    ASSERT_NE(back.record, nullptr);
    if (abort) back.record->abort(&listener, &event, nullptr);
    else back.record->dataReady(&listener, &event);
  }
  bool taken() const { return info.connection == nullptr; }
  bool loggedText(const std::u16string& part, uint32_t level) const {
    for (const LogRecord& record : textLogger.records)
      if (record.level == level && record.text.find(part) != std::u16string::npos) return true;
    return false;
  }

  RecordingLogger textLogger;  // catalogue texts with their arguments
  CountingEvent waiter;        // outlives the children that name it
  CbListener listener;
  CompRef compRef{};
  QuietService service{&config, &def};
  ProtocolBinding binding;
  CbConnection back{41};    // the launched server's Connect Back connection
  CbConnection client{31};  // the waiting client's connection
  BridgeConversation conversation;
  uint8_t request[33] = {0xB7, 0x48, 0x51, 0x42, 1, 0};
  std::string offered;
  ListenerAcceptInfo info;
};

}  // namespace hq::testing

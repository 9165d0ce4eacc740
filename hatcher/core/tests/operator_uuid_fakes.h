// A listener connection and listener service played by the test: bytes to read are queued by the
// test, sent bytes are kept, and references behave as the listener's do (the last release calls
// the attached record's destroy). A HatcherState on a real kernel with a counting pool and a
// configuration lock the test can hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::testing {

class FakeConnection final : public ListenerConnection {
 public:
  FakeConnection() {
    peerAddress = u"192.0.2.7";
    peerAddressLength = 9;
    id = 7;
  }
  void release() override {
    ++releases;
    if (--refs == 0 && record && record->destroy) {
      record->destroy(record);
      destroyed = true;
    }
  }
  Status read(void* dest, uint64_t* count, uint32_t, uint64_t) override {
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
  Status rearm(uint32_t) override {
    ++rearms;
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
    destroyed = false;
  }

  std::string input;  // what the next reads hand out
  std::string sent;
  int refs = 1;       // the accepted reference
  int releases = 0;
  int rearms = 0;
  int sends = 0;
  int sendsLeft = -1;  // sends that succeed before the rest fail; -1: all
  bool destroyed = false;
};

class FakeListener final : public ListenerService {
 public:
  explicit FakeListener(FakeConnection* connection) : connection_(connection) {}
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_E_NOT_SUPPORTED; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_E_NOT_SUPPORTED; }
  void destroy() override {}
  Listener* createListener(const char16_t*, uint32_t, uint16_t, uint32_t, const uint8_t*, uint32_t,
                           uint32_t*) override {
    return nullptr;
  }
  Status registerHandler(uint32_t, ProtocolBinding*) override { return HQ_E_NOT_SUPPORTED; }
  Status readRequest(ListenerConnection*) override { return HQ_E_NOT_SUPPORTED; }
  ListenerConnection* findConnection(uint32_t, uint32_t id) override {
    if (!connection_ || connection_->ended() || id != connection_->id) return nullptr;
    connection_->addRef();
    return connection_;
  }
  void releaseFound(ListenerConnection*) override {}
  Status transferConnection(int, ListenerConnection*, const void*, uint64_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status receiveConnection(int, void*, uint64_t, uint64_t*, int*) override { return HQ_E_NOT_SUPPORTED; }

 private:
  FakeConnection* connection_;
};

// One connection's life as the listener drives it: the accept with the first bytes, then data
// reports, each with the bytes that arrived.
class ConversationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    ASSERT_NE(kernel_, nullptr);
    hqKernel = kernel_.get();
    configLock_ = kernel_->hqLockCreate(nullptr, nullptr, "test config lock");
    ASSERT_NE(configLock_, nullptr);
    state.kernel = kernel_.get();
    state.pool = &pool;
    state.sink = &sink;
    state.logger = &logger;
    state.configLock = configLock_;
    state.config = &config;
    binding.context = &state;
  }
  void TearDown() override {
    connection.endIfOpen();
    configLock_->release();
    hqKernel = nullptr;
  }

  Status accept(ProtocolHandler handler, const std::string& bytes) {
    binding.handler = handler;
    acceptBytes_ = bytes;
    info_ = ListenerAcceptInfo{};
    info_.data = reinterpret_cast<const uint8_t*>(acceptBytes_.data());
    info_.count = static_cast<uint32_t>(acceptBytes_.size());
    info_.connection = &connection;
    info_.protocols[HQ_PROTO_OPERATOR] = portCarriesOperator;
    info_.protocols[HQ_PROTO_UUID] = 1;
    info_.release = [](ListenerAcceptInfo* info) { info->count = 0; };
    connection.acceptInfo = &info_;
    Status status = handler(&binding, &connection);
    connection.acceptInfo = nullptr;
    // The listener ends a refused connection by dropping its accepted reference.
    if (status != HQ_OK) connection.release();
    return status;
  }
  void report(const std::string& bytes) {
    connection.input += bytes;
    ListenerEvent event;
    event.connectionId = connection.id;
    connection.record->dataReady(&listener, &event);
  }
  void abort(StatusSink* reportSink) {
    ListenerEvent event;
    event.connectionId = connection.id;
    connection.record->abort(&listener, &event, reportSink);
  }
  // Holds the configuration lock exclusively, as a refresh does while it rebuilds.
  void holdLockForRefresh() { ASSERT_EQ(configLock_->hqLockAcquire(1, 1), HQ_OK); }
  void endRefresh() { configLock_->hqLockRelease(); }

  bool logged(const std::u16string& text) const {
    return std::any_of(logger.records.begin(), logger.records.end(),
                       [&](const LogRecord& r) { return r.text == text; });
  }

  KernelHandle kernel_;
  HostLock* configLock_ = nullptr;
  CountingPool pool;
  RecordingSink sink;
  RecordingLogger logger{LOG_INFO};
  HatcherConfig config{};
  HatcherState state{};
  ProtocolBinding binding;
  uint8_t portCarriesOperator = 1;
  FakeConnection connection;
  FakeListener listener{&connection};

 private:
  std::string acceptBytes_;
  ListenerAcceptInfo info_;
};

}  // namespace hq::testing

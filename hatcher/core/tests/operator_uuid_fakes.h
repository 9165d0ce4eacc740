// A HatcherState on a real kernel with a counting pool and a configuration lock the test can hold,
// and the scripted listener connection its conversations run on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/tests/scripted_listener.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::testing {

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
  // The output reports a conversation asks for, as a client that reads everything gives them.
  void reportOutputRoom() {
    while (!connection.ended() && connection.wantsOutput) {
      connection.wantsOutput = false;
      report("");
    }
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

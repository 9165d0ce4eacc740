// What fuzz targets that drive a protocol's conversation share: the scripted listener connection
// of the unit tests, the input cut into reads, and one kernel.
#pragma once

#include <algorithm>
#include <string>

#include "fuzz/fuzz_pool.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/tests/scripted_listener.h"
#include "platform/kernel/kernel_factory.h"

namespace hq::fuzzing {

using testing::FakeConnection;
using testing::FakeListener;

// The input as reads: each read is a length byte and that many bytes (fewer at the end).
class ReadSplitter {
 public:
  ReadSplitter(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool next(std::string* read) {
    if (at_ >= size_) return false;
    size_t announced = data_[at_++];
    size_t length = std::min<size_t>(announced, size_ - at_);
    read->assign(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline HostKernel* fuzzKernel() {
  static KernelHandle handle = [] {
    KernelConfig config;
    config.rootLevel = LOG_TRACE;  // every record is formatted too
    config.logFile = "/dev/null";
    return createHostKernel(config);
  }();
  return handle.get();
}

// What a conversation reads of the state: the kernel, a pool, a logger, the configuration lock and
// the configuration. The caller owns the pool and the configuration.
inline void fillConversationState(HatcherState* state, FuzzPool* pool, HatcherConfig* config) {
  HostKernel* kernel = fuzzKernel();
  static HostLock* configLock = kernel->hqLockCreate(nullptr, nullptr, "fuzz config lock");
  state->kernel = kernel;
  state->pool = pool;
  state->logger = kernel->loggerService()->defaultLogger();
  state->configLock = configLock;
  state->config = config;
}

}  // namespace hq::fuzzing

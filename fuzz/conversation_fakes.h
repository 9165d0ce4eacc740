// A listener connection and service for fuzz targets that drive a protocol's conversation: reads
// hand out the target's bytes, sends are counted, and the last release calls the record's destroy
// as the listener does.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_pool.h"
#include "hq/hqruxsam.h"
#include "platform/kernel/kernel_factory.h"

namespace hq::fuzzing {

class FuzzConnection final : public ListenerConnection {
 public:
  FuzzConnection() {
    peerAddress = u"192.0.2.9";
    peerAddressLength = 9;
    id = 3;
  }
  void release() override {
    require(refs > 0);
    if (--refs == 0 && record && record->destroy) record->destroy(record);
  }
  Status read(void* dest, uint64_t* count, uint32_t, uint64_t) override {
    require(*count > 0);
    if (input.empty()) return *count = 0, HQ_E_CLOSED;
    uint64_t n = std::min<uint64_t>(*count, input.size());
    std::memcpy(dest, input.data(), n);
    input.erase(0, n);
    *count = n;
    return HQ_OK;
  }
  Status rearm(uint32_t) override { return HQ_OK; }
  Status send(const void*, uint64_t count, uint32_t) override {
    if (sendsLeft == 0) return HQ_E_CLOSED;
    if (sendsLeft > 0) --sendsLeft;
    sent += count;
    return HQ_OK;
  }
  Status close() override { return HQ_OK; }
  void addRef() override { ++refs; }

  std::string input;
  uint64_t sent = 0;
  int refs = 1;
  int sendsLeft = -1;
};

class FuzzListener final : public ListenerService {
 public:
  explicit FuzzListener(FuzzConnection* connection) : connection_(connection) {}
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
    if (connection_->refs <= 0 || id != connection_->id) return nullptr;
    connection_->addRef();
    return connection_;
  }
  void releaseFound(ListenerConnection*) override {}
  Status transferConnection(int, ListenerConnection*, const void*, uint64_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status receiveConnection(int, void*, uint64_t, uint64_t*, int*) override { return HQ_E_NOT_SUPPORTED; }

 private:
  FuzzConnection* connection_;
};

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

}  // namespace hq::fuzzing

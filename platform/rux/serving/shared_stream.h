// A stream the transport owns while the runtime can still shut it down from another thread: both
// hold the stream underneath, so a shutdown never reaches a stream that is gone.
#pragma once

#include <memory>

#include "hq/byte_stream.h"

namespace hq::rux {

class SharedStream final : public ByteStream {
 public:
  explicit SharedStream(std::shared_ptr<ByteStream> inner) : inner_(std::move(inner)) {}

  ssize_t read(void* buffer, size_t size) override { return inner_->read(buffer, size); }
  bool readsNow() const override { return inner_->readsNow(); }
  ssize_t readNow(void* buffer, size_t size) override { return inner_->readNow(buffer, size); }
  Status writeAll(const void* bytes, size_t size, std::chrono::milliseconds stall) override {
    return inner_->writeAll(bytes, size, stall);
  }
  void shutdown() override { inner_->shutdown(); }
  bool encrypted() const override { return inner_->encrypted(); }
  int socket() const override { return inner_->socket(); }

 private:
  std::shared_ptr<ByteStream> inner_;
};

}  // namespace hq::rux

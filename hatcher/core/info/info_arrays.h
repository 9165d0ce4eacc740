// The index-aligned output arrays of a list method: made together, a row appended at a time
// (growing all of them by 10 elements when full), cut to the rows appended, and handed out
// together. Arrays not handed out are freed with their strings, so a method that fails at any
// step leaves nothing behind. String and array work runs under the context's runtime lock.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

class InfoArrays {
 public:
  static constexpr uint32_t kMaxArrays = 5;
  static constexpr uint64_t kGrowth = 10;

  // One array per type (RUX_ARRAY_STRING or RUX_ARRAY_UUID), in output order.
  InfoArrays(CallCtx* ctx, std::initializer_list<uint32_t> types);
  ~InfoArrays();
  InfoArrays(const InfoArrays&) = delete;
  InfoArrays& operator=(const InfoArrays&) = delete;

  // Makes every array with `size` zeroed elements; the runtime's status on failure.
  Status make(uint64_t size);
  // Room for one more row: every array grows by kGrowth when the rows fill it.
  Status reserveRow();
  // The next row's element of array `index`: a new string of the text (an empty one for null),
  // or a UUID.
  Status setString(uint32_t index, const char16_t* text, uint64_t length);
  void setUuid(uint32_t index, const uint8_t bytes[16]);
  // The row just filled counts.
  void commitRow() { ++rows_; }

  uint64_t rows() const { return rows_; }
  uint64_t size() const { return size_; }
  // Cuts every array to the rows appended (when they differ) and stores them in the outputs,
  // in order; on failure nothing is stored.
  Status handOut(std::initializer_list<RuxArray**> outputs);

 private:
  CallCtx* ctx_;
  uint32_t count_ = 0;
  uint32_t types_[kMaxArrays] = {};
  RuxArray* arrays_[kMaxArrays] = {};
  uint64_t size_ = 0;
  uint64_t rows_ = 0;
};

}  // namespace hq

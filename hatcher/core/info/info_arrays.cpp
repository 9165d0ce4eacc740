/*
 * Builds the parallel columns of a list result so that one index means the same row in every
 * array. Callers make the arrays, fill the columns of the row at rows_, commit it, and finally
 * hand everything out. A row counts only once committed, so one abandoned halfway is overwritten
 * or cut off.
 */
#include "hatcher/core/info/info_arrays.h"

#include <cstring>

#include "runtime/rux/runtime_lock_ops.h"

namespace hq {

InfoArrays::InfoArrays(CallCtx* ctx, std::initializer_list<uint32_t> types) : ctx_(ctx) {
  for (uint32_t type : types)
    if (count_ < kMaxArrays) types_[count_++] = type;
}

InfoArrays::~InfoArrays() {
  // Entries are null where make stopped early or handOut passed the array on.
  for (uint32_t i = 0; i < count_; ++i)
    if (arrays_[i]) hqRuxFreeArray(ctx_, types_[i], arrays_[i]);
}

Status InfoArrays::make(uint64_t size) {
  for (uint32_t i = 0; i < count_; ++i)
    if (Status status = hqRuxNewArray(ctx_, types_[i], size, &arrays_[i])) return status;
  size_ = size;
  return HQ_OK;
}

Status InfoArrays::reserveRow() {
  if (rows_ < size_) return HQ_OK;
  for (uint32_t i = 0; i < count_; ++i)
    if (Status status = hqRuxResizeArray(ctx_, types_[i], size_ + kGrowth, &arrays_[i])) return status;
  size_ += kGrowth;
  return HQ_OK;
}

Status InfoArrays::setString(uint32_t index, const char16_t* text, uint64_t length) {
  if (!text) length = 0;
  RuxString* made = nullptr;
  if (Status status = hqRuxNewString(ctx_, static_cast<uint32_t>(length), &made)) return status;
  if (length) std::memcpy(made->text(), text, length * sizeof(char16_t));
  arrays_[index]->strings()[rows_] = made;
  return HQ_OK;
}

void InfoArrays::setUuid(uint32_t index, const uint8_t bytes[16]) {
  std::memcpy(arrays_[index]->uuids()[rows_].bytes, bytes, 16);
}

Status InfoArrays::handOut(std::initializer_list<RuxArray**> outputs) {
  // With 20 elements made and 23 rows appended, one growth gave 30, and this cuts each array to
  // 23.
  if (rows_ != size_) {
    for (uint32_t i = 0; i < count_; ++i)
      if (Status status = hqRuxResizeArray(ctx_, types_[i], rows_, &arrays_[i])) return status;
    size_ = rows_;
  }
  uint32_t i = 0;
  for (RuxArray** output : outputs) {
    if (i >= count_) break;
    *output = arrays_[i];
    arrays_[i++] = nullptr;
  }
  return HQ_OK;
}

}  // namespace hq

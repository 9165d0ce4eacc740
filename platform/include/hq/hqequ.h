// hqequ: the queue extension. It makes two kinds of objects: queues of item pointers (the port bank
// holds its free ports in one) and signals (a launched server's start signal).
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/status.h"

namespace hq {

class StatusSink;

// Attributes of a queue; the layout is the one callers fill in (72 bytes, unused words 0).
struct EquQueueAttrs {
  uint32_t mode = 1;            // 1: the items are pointers owned by the caller
  uint32_t capacity = 0;        // the most items the queue holds at once
  uint32_t reserved0[2] = {};
  uint32_t takeMode = 16;       // 16: take answers none at once when the queue is empty
  uint32_t reserved1[13] = {};
};
static_assert(sizeof(EquQueueAttrs) == 72, "callers fill the attribute record by its layout");

inline constexpr uint32_t HQ_EQU_QUEUE_POINTERS = 1;
inline constexpr uint32_t HQ_EQU_TAKE_NO_WAIT = 16;

// A first-in first-out queue of pointers, safe for concurrent put and take.
class EquQueue {
 public:
  virtual void destroy() = 0;
  // Appends count items (1: item is the one pointer); HQ_E_OUT_OF_RANGE when the queue is full.
  virtual Status put(uint32_t flags, void* item, uint32_t count) = 0;
  // The oldest item, or null when the queue is empty; a take never waits.
  virtual void* take(uint32_t flags, uint32_t count) = 0;
  virtual uint32_t size() const = 0;

 protected:
  ~EquQueue() = default;
};

// A one-shot signal that carries the code it was posted with; later posts keep the first code.
class EquSignal {
 public:
  virtual void destroy() = 0;
  virtual void post(uint32_t code) = 0;
  // 0 once posted, HQ_E_TIMEOUT when the time ran out first; -1 waits without limit.
  virtual Status wait(int32_t milliseconds) = 0;
  // HQ_E_NOT_POSTED before the post, else 0 with the posted code.
  virtual Status postedCode(uint32_t* code) = 0;

 protected:
  ~EquSignal() = default;
};

// The object lib hqequ.so's entry returns.
class HqEqu : public ExtModuleHeader {
 public:
  // Null (HQ_E_NOMEM or HQ_E_INVALID_ARG posted to the sink) when the queue cannot be made.
  virtual EquQueue* queueCreate(const EquQueueAttrs* attrs, StatusSink* sink, const char* name) = 0;
  virtual EquSignal* signalCreate(StatusSink* sink) = 0;

 protected:
  ~HqEqu() = default;
};

}  // namespace hq

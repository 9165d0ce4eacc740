// The worker-pool extension hqepdl: pools of threads that run queued work items through one
// work routine.
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/status.h"

namespace hq {

class StatusSink;
class WorkerPool;

// Handed to the work routine with each item; the routine calls complete(self) once the item is
// done (after freeing it), and returns what complete answers.
struct WorkCompletion {
  Status (*complete)(WorkCompletion* self) = nullptr;
};

// (context, item, pool, completion): runs one item on a pool thread.
using WorkRoutine = Status (*)(void* context, void* item, WorkerPool* pool,
                               WorkCompletion* completion);

// The pool's attributes. Callers zero the record and set what they use.
struct WorkerPoolAttrs {
  uint32_t threadCount = 0;  // threads of the pool (0 is taken as 1)
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t reserved3 = 0;
  WorkRoutine routine = nullptr;
  void* context = nullptr;
  uint32_t flags = 0;        // the caller's flags; the pool runs items alike whatever they hold
  uint32_t idleValue = 0;    // the caller's idle time hint; threads live until shutdown here
};

class WorkerPool {
 public:
  // Shuts down (when not yet done) and frees the pool.
  virtual void release() = 0;  // slot 2
  // Queues one item; each queued item is passed to the routine exactly once. Fails with
  // HQ_E_POOL_SHUT_DOWN after shutdown began (the item stays the caller's).
  virtual Status queue(void* item, uint64_t reserved1, uint64_t reserved2, StatusSink* sink) = 0;
  // Refuses new items, lets every queued item run, and returns when the threads have ended.
  virtual Status shutdown(uint64_t reserved1, uint64_t reserved2, uint64_t reserved3) = 0;

 protected:
  ~WorkerPool() = default;
};

// The extension object returned by the entry hqepdl.
class WorkerPoolService : public ExtModuleHeader {
 public:
  // Null (with the reason posted to the sink) when the attributes have no routine or the threads
  // cannot be started.
  virtual WorkerPool* createPool(const WorkerPoolAttrs* attrs, StatusSink* sink,
                                 const char* name) = 0;
};

}  // namespace hq

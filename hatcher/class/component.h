// The record of one ServerHatcher component, made by the class's ClassNew and ended by its
// component destructor.
#pragma once

#include <atomic>
#include <cstdint>

#include "hatcher/class/event_source.h"
#include "hq/host_lock.h"
#include "hq/mem_pool.h"
#include "hq/rux.h"

namespace hq {

struct HatcherState;

struct Component {
  RuxClassObject* classObject = nullptr;
  MemPool* pool = nullptr;           // the class pool the record came from
  CompRef* compRef = nullptr;        // the component holds one use of it
  HostLock* lock = nullptr;          // "woisem", taken shared by every method call
  HatcherState* state = nullptr;     // set by the start, cleared by the teardown
  std::atomic<uint32_t> refresh{0};  // nonzero while Refresh() replaces the configuration
  EventSource hatcherEvents{kShtcHatcherEventsPoint};
  EventSource logEvents{kShtcLogEventsPoint};
};

}  // namespace hq

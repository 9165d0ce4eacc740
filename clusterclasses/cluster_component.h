// The record of one ClusterServer or ClusterSession component, made by its class's ClassNew from
// the class pool and ended by the component destructor.
#pragma once

#include <atomic>

#include "hq/host_lock.h"
#include "hq/mem_pool.h"
#include "hq/rux.h"

namespace hq {

class HostMap;

// What a component forwards to: its cluster, the cluster's "ClusterAdminObjs" map while the
// component is registered there, and the member's interfaces it took at Init (null: the member
// lacks it). A ClusterServer holds ServerAdministration and ServerInformation, a ClusterSession
// SessionAdministration only.
struct ForwardingRecord {
  void* cluster = nullptr;
  std::atomic<HostMap*> adminObjects{nullptr};
  RuxInterface* administration = nullptr;
  RuxInterface* information = nullptr;
};

struct ClusterComponent {
  RuxClassObject* classObject = nullptr;
  MemPool* pool = nullptr;
  CompRef* compRef = nullptr;        // the component holds one use of it
  HostLock* lock = nullptr;          // "woisem", taken shared by every method call
  ForwardingRecord* forwarding = nullptr;
  // Close and the stop methods ask for the end; the call that asked runs it once it has let go
  // of the lock (a call never ends its own component from inside).
  std::atomic<bool> endAsked{false};
  std::atomic<bool> endTaken{false};
};

}  // namespace hq

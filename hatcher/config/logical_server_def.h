// A logical server of the configuration (LogicalServerDef) and the application-server context
// that logical servers share (AppServerRec).
#pragma once

#include <atomic>
#include <cstdint>

#include "hatcher/config/record_tag.h"
#include "hatcher/config/statistics_item.h"
#include "hq/host_lock.h"
#include "hq/mem_pool.h"
#include "hq/status.h"
#include "runtime/clock/clock.h"

namespace hq {

class LbClusterEntries;
struct AppServerRec;
struct ServerDef;

// LogicalServerDef::authService.
inline constexpr uint32_t SHTC_AUTH_HOST = 1;
inline constexpr uint32_t SHTC_AUTH_METADATA = 2;

// Indexes of the statistics items of a logical server.
enum : uint32_t {
  SHTC_COUNTER_UNAUTHORIZED_ACCESSES = 0,
  SHTC_COUNTER_LAST_ACCESS_STATUS,
  SHTC_COUNTER_LAST_ACCESS_TIME,
  SHTC_COUNTER_ITEMS,
};
enum : uint32_t {
  SHTC_INFO_LOGICAL_SERVER_NAME = 0,
  SHTC_INFO_CLASS_IDENTIFIER,
  SHTC_INFO_IS_LOAD_BALANCED,
  SHTC_INFO_USES_SERVER_ACCESS_SECURITY,
  SHTC_INFO_AUTHENTICATION_SERVICE,
  SHTC_INFO_SECURITY_PACKAGE,
  SHTC_INFO_SERVICE_PRINCIPAL_NAME,
  SHTC_INFO_SECURITY_PACKAGE_LIST,
  SHTC_INFO_ITEMS,
};

struct LogicalServerDef {
  uint32_t tag = SHTC_RECORD_TAG;
  Status (*destroy)(LogicalServerDef* logicalServer);  // shtcLogicalServerFree
  char16_t* id;
  uint64_t idLength;
  char16_t* name;
  uint64_t nameLength;
  char16_t* classId;
  uint64_t classIdLength;
  ServerDef** servers;
  int32_t serverCount;
  LbClusterEntries* cluster;          // destroyed with the logical server
  uint8_t isLoadBalanced;
  uint8_t usesServerAccessSecurity;
  uint8_t hasSecurityPackage;
  uint8_t pooled;
  char16_t* securityPackage;
  uint64_t securityPackageLength;
  char16_t* spn;
  uint64_t spnLength;
  char16_t* securityPackageList;       // a pool copy (of the default list too)
  uint64_t securityPackageListLength;
  uint32_t authService;
  uint8_t usable;
  const char16_t* authServiceChanged;  // static "Host", "Metadata" or "Unknown"; an item's text cell
  // Statistics items; the counter cell of UnauthorizedAccesses sits just before them.
  AtomicCell unauthorizedAccesses;
  StatisticsItem counters[SHTC_COUNTER_ITEMS];
  StatisticsItem information[SHTC_INFO_ITEMS];
  uint8_t itemsRegistered;             // UnauthorizedAccesses is registered
  uint32_t usageVersion;
  uint8_t gridSelected;                // grid launching chosen by the configuration ("grid" option)
  MemPool* pool;
  AppServerRec* appServer;
  uint8_t gridLaunch;
  uint8_t cradle;
  const char16_t* lastAccessStatus;    // static text; an item's text cell
  double lastAccessTime;

  // Fields the launching and load-balancing code read beyond the ones above.
  uint32_t clientLaunch;               // 2 refuses launches with the client's credential
  uint8_t noStandardOptions;
  uint8_t resource;                    // the Bridge passes the request's resource to the launch
  uint8_t gridStarted;                 // set by the grid algorithm when its cluster starts
  uint8_t accessCheck;                 // candidate listings filter servers by the caller's access
  std::atomic<uint64_t> failedRequests{0};
  char16_t* gridOptions;               // the application server's grid option text
  uint64_t gridOptionsLength;
};

// The refresh mode of an application server (AppServerRec::mode).
inline constexpr uint64_t SHTC_APPSERVER_IDLE = 0;
inline constexpr uint64_t SHTC_APPSERVER_REFRESHING = 1;
inline constexpr uint64_t SHTC_APPSERVER_REFRESHING_SHUTDOWN = 2;

struct AppServerRec {
  uint32_t tag = SHTC_RECORD_TAG;
  Status (*destroy)(AppServerRec* appServer);  // shtcAppServerFree
  MemPool* pool;
  char16_t* id;
  uint64_t idLength;
  char16_t* name;
  uint64_t nameLength;
  HostLock* lock;
  LogicalServerDef** logicalServers;  // stays with the pool when the record is freed
  int32_t logicalServerCount;
  AtomicCell mode;
};

// The destroy entry of every LogicalServerDef: destroys its cluster, removes its statistics items,
// clears its counter and leaves its AppServerRec (destroying that when no logical server is
// left). Safe to call twice: everything it releases is cleared.
Status shtcLogicalServerFree(LogicalServerDef* logicalServer);

// The destroy entry of an AppServerRec: destroys the lock, frees name, id and the record.
Status shtcAppServerFree(AppServerRec* appServer);

// Takes a server out of the logical server's servers (later entries move down); true when it was
// there. The logical server is not destroyed here.
bool shtcLogicalServerRemoveServer(LogicalServerDef* logicalServer, ServerDef* def);

// Records the outcome of the latest access ("Success", "Failed": a static text) and its time.
// Launching threads, the ended-child worker and a queue poller that lost or found its broker
// record at once, so both cells are written atomically. Inline: the poller's module has no
// configuration code of its own.
inline void shtcLogicalServerRecordAccess(LogicalServerDef* logicalServer, const char16_t* outcome) {
  std::atomic_ref<const char16_t*>(logicalServer->lastAccessStatus).store(outcome, std::memory_order_relaxed);
  std::atomic_ref<double>(logicalServer->lastAccessTime).store(hqTimeNow(nullptr), std::memory_order_relaxed);
}

}  // namespace hq

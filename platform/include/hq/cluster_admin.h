// The administration of a load-balanced cluster as the hatcher, the balancer, the cluster classes
// (hqgroupsrv: ClusterServer, hqgroupses: ClusterSession) and the servers of a cluster share it:
// the identifiers, the record a new ClusterServer or ClusterSession component is initialised
// with, the kinds of its entries in the cluster's "ClusterAdminObjs" map, and the method numbers
// by which members, parents and cluster objects are called remotely (method-descriptor indexes:
// 0 to 2 are the runtime's own, declared exceptions take indexes of their own).
#pragma once

#include <cstdint>

#include "hq/rux_data.h"
#include "hq/rux_class_desc.h"

namespace hq {

class HostMap;
struct RuxInterface;

namespace clusteradmin {

// Classes made for one member of a cluster, and the interfaces they are handed out as.
inline constexpr RuxUuid kClusterServerClass = ruxUuidFromText("7052E1C6-02D8-438F-BA71-674720BEA31C");
inline constexpr RuxUuid kClusterServer = ruxUuidFromText("573F79F7-D2D2-4DA7-B9CB-BDAACF317236");
inline constexpr RuxUuid kClusterSessionClass = ruxUuidFromText("60EB957A-4ADB-4BB0-89B6-2FECF6227A6C");
inline constexpr RuxUuid kClusterSession = ruxUuidFromText("26BBED90-0246-45DD-8F01-1D3918D74019");

// What every server offers to its administrators.
inline constexpr RuxUuid kServerAdministration = ruxUuidFromText("02F3F6A4-DCF5-4463-9A52-763876E98D4B");
inline constexpr RuxUuid kServerInformation = ruxUuidFromText("C417A083-3C57-48CB-A506-778C2BBF33EE");
inline constexpr RuxUuid kServerSessions = ruxUuidFromText("6D685B3D-3524-4B54-9F21-9DD093DA2E60");
inline constexpr RuxUuid kSessionAdministration = ruxUuidFromText("FE0F1D1F-19F4-420F-97B2-0A6CF3297C99");

// The cluster as a whole: its cluster object (GetClusterInstance) and the hatcher's
// LoadBalanceAdministration and HatcherInformation (version 2).
inline constexpr RuxUuid kClusterAdministration = ruxUuidFromText("E2790CB7-4F68-4125-BA95-7D25073EF1DD");
inline constexpr RuxUuid kLoadBalanceAdministration = ruxUuidFromText("CFC00E65-89C1-4CE5-9983-3E5053AD827C");
inline constexpr RuxUuid kHatcherInformation2 = ruxUuidFromText("DE2AA302-017D-47F0-8ABE-C5C21E5730C4");

// The type libraries the cluster classes name: the Rux one their class metadata comes from, and
// the COM one (version 1.4) their COM wrappers describe themselves by.
inline constexpr RuxUuid kRuxTypeLibrary = ruxUuidFromText("99500170-27A7-11D5-8840-00C04F48BC53");
inline constexpr RuxUuid kComTypeLibrary = ruxUuidFromText("DEF79723-2526-11D5-883F-00C04F48BC53");

// Method numbers of remote calls.
namespace method {
// ServerAdministration
inline constexpr uint16_t kListClients = 6;  // (out clients: strings, out clientHosts: strings,
                                             //  out enterTimes: date-times)
inline constexpr uint16_t kResetPerformanceCounters = 7;
inline constexpr uint16_t kStopServer = 8;
inline constexpr uint16_t kDeferredStopServer = 9;
inline constexpr uint16_t kPauseServer = 10;
inline constexpr uint16_t kContinueServer = 11;
inline constexpr uint16_t kCacheFlush = 12;
// ServerInformation
inline constexpr uint16_t kListCategories = 3;  // (out retval: strings)
inline constexpr uint16_t kUseCategory = 4;     // (category, filter, out retval: FilteredList)
inline constexpr uint16_t kIsAdministrator = 5;  // (out retval: boolean)
// ServerSessions
inline constexpr uint16_t kSessionList = 3;  // (userFilter, out sessionIDs: UUIDs, out owners:
                                             //  strings, out inactiveTimes: 32-bit seconds)
inline constexpr uint16_t kUseSession = 4;   // (sessionID: UUID, out retval: the session)
// SessionAdministration
inline constexpr uint16_t kEndSession = 3;
inline constexpr uint16_t kSessionResetPerformanceCounters = 4;
inline constexpr uint16_t kSessionListCategories = 5;  // (out retval: strings)
inline constexpr uint16_t kSessionUseCategory = 6;     // (category, filter, out retval)
// ClusterServer and ClusterSession
inline constexpr uint16_t kClose = 3;
// ClusterAdministration
inline constexpr uint16_t kStopCluster = 3;
inline constexpr uint16_t kDeferredStopCluster = 4;
inline constexpr uint16_t kPauseCluster = 5;
inline constexpr uint16_t kContinueCluster = 6;
inline constexpr uint16_t kResetClusterPerformanceCounters = 7;
inline constexpr uint16_t kListClientsInCluster = 8;  // (out clients, out servers: UUIDs,
                                                      //  out clientHosts, out enterTimes)
inline constexpr uint16_t kGetClusterServersState = 9;  // (out servers: UUIDs, out states: strings)
inline constexpr uint16_t kListClusterSessions = 10;    // (userFilter, out sessionids: UUIDs,
                                                        //  out servers: UUIDs, out owners: strings,
                                                        //  out inactive: 32-bit seconds)
inline constexpr uint16_t kUseClusterSession = 11;  // (serverID, sessionID, out retval: ClusterSession)
inline constexpr uint16_t kUseClusterServer = 12;   // (serverID, out retval: ClusterServer)
}  // namespace method

}  // namespace clusteradmin

// What a new ClusterServer or ClusterSession component's init takes. `cluster` is the balancer's
// cluster record, opaque to the classes; `adminObjects` is that cluster's "ClusterAdminObjs" map
// (null: the component is not registered); `wrapped` is the member's ServerAdministration
// (ClusterServer) or the session object (ClusterSession), held by the creator across the init,
// which takes references of its own.
struct ClusterInitRecord {
  void* cluster;
  HostMap* adminObjects;
  RuxInterface* wrapped;
};

// Kinds of the entries of "ClusterAdminObjs" (the registry's rule: runtime/rux/admin_objects.h):
// a component registered through the cluster's adapter, and the cluster classes' own.
inline constexpr uint32_t CLUSTER_ADMIN_COMPONENT = 0;
inline constexpr uint32_t CLUSTER_ADMIN_SESSION = 1;
inline constexpr uint32_t CLUSTER_ADMIN_SERVER = 2;

}  // namespace hq

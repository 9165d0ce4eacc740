// The runtime's own classes that methods create and hand out: FilteredList (an information
// category opened by UseCategory), RuxServerAppenderView (a view of the server appender),
// SpawnedServer (one launched server, from GetSpawnedServer) and ClusterInstance (one cluster,
// from GetClusterInstance). Each is made through createByClsid, initialised through its class
// object's init with the record below, and handed out through queryInterfaceOut; a reference
// to one of them is callable over a remote-call connection like a served component's.
#pragma once

#include <array>
#include <cstdint>

#include "hq/cluster_admin.h"
#include "hq/rux_class_desc.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

class RuxPeerConnection;
struct CallCtx;
struct LogicalServerDef;
struct RuxInterface;

namespace ruxclasses {

using P = RuxParamDesc;
using V = RuxStubVariant;
using T = RuxTraceForm;

// FilteredList: the items of one category that the filter admits, by name in order. An item's
// columns are "value" (its value as text: a count in decimal, a boolean "true" or "false", a time
// in ISO 8601 UTC, a text as it is) and "kind" ("boolean", "time", "count", "text"). A column list
// is column names separated by commas.
inline constexpr RuxUuid kFilteredListClass = ruxUuidFromText("74BE7DC0-40F1-4931-AB46-8E1854EC63A7");
inline constexpr RuxUuid kFilteredList = ruxUuidFromText("BF917794-BD04-48AF-957D-D2D7F8094712");
inline constexpr std::array<RuxMethodDesc, 4> kFilteredListMethods = {{
    // The column names an item has.
    {"FilteredList.GetColumns", "GetColumns", false, V::kPlain, T::kFull,
     {P{" retval=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
    // The names of the items, in order.
    {"FilteredList.GetNames", "GetNames", false, V::kPlain, T::kFull,
     {P{" retval=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
    // Every item with the text of one column, index-aligned.
    {"FilteredList.GetItems", "GetItems", false, V::kPlain, T::kFull,
     {P{" column=", RUX_ARG_STRING}, P{" names=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      P{" values=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
    // One item's columns, in the order asked; the plain result 1 when the list has no item of
    // that name (retval stays null).
    {"FilteredList.GetAttribute", "GetAttribute", false, V::kPlain, T::kFull,
     {P{" name=", RUX_ARG_STRING}, P{" columns=", RUX_ARG_STRING},
      P{" retval=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
}};
inline constexpr std::array<RuxInterfaceDesc, 1> kFilteredListInterfaces = {{
    {"FilteredList", 0, kFilteredList, false, -1, {{{3, 0}, {4, 1}, {5, 2}, {6, 3}}}},
}};

// RuxServerAppenderView: the records the server appender held when the view was made, oldest
// first, whose logger names the view's filter admits.
inline constexpr RuxUuid kAppenderViewClass = ruxUuidFromText("23596C52-2AB4-41B2-94CA-BC24A25DBE2B");
inline constexpr RuxUuid kAppenderView = ruxUuidFromText("60DD96A0-70A4-46C8-BCFE-3C84B1CF1D75");
inline constexpr std::array<RuxMethodDesc, 1> kAppenderViewMethods = {{
    {"RuxServerAppenderView.GetRecords", "GetRecords", false, V::kPlain, T::kFull,
     {P{" times=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_DATE_TIME},
      P{" levels=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      P{" loggers=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      P{" messages=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
}};
inline constexpr std::array<RuxInterfaceDesc, 1> kAppenderViewInterfaces = {{
    {"RuxServerAppenderView", 0, kAppenderView, false, -1, {{{3, 0}}}},
}};

// SpawnedServer stands for one launched server; it has no methods. Queried for
// ServerAdministration, ServerInformation or ServerSessions it hands out the launched server's
// own interface, whose calls go to that server.
inline constexpr RuxUuid kSpawnedServerClass = ruxUuidFromText("B39DCEFF-C82C-44FD-B426-2CF8937498D8");
inline constexpr RuxUuid kSpawnedServer = ruxUuidFromText("3172FBEA-DE18-4EB4-8F0D-5B15B75A7454");
inline constexpr std::array<RuxInterfaceDesc, 1> kSpawnedServerInterfaces = {{
    {"SpawnedServer", 0, kSpawnedServer, false, -1},
}};

// ClusterInstance stands for one cluster: its own interface has no methods, its
// ClusterAdministration administers every running member of the cluster (the hatcher's
// administration adapter of the cluster does the work, and authorizes the caller first).
inline constexpr RuxUuid kClusterInstanceClass = ruxUuidFromText("8E342514-EAE9-420F-8963-214B7241AE42");
inline constexpr RuxUuid kClusterInstance = ruxUuidFromText("E803F68E-1B87-40E8-AA79-01676C966277");
inline constexpr std::array<RuxMethodDesc, 10> kClusterInstanceMethods = {{
    {"ClusterAdministration.StopCluster", "StopCluster", false, V::kPlain, T::kFull, {}},
    {"ClusterAdministration.DeferredStopCluster", "DeferredStopCluster", false, V::kPlain,
     T::kFull, {}},
    {"ClusterAdministration.PauseCluster", "PauseCluster", false, V::kPlain, T::kFull, {}},
    {"ClusterAdministration.ContinueCluster", "ContinueCluster", false, V::kPlain, T::kFull, {}},
    {"ClusterAdministration.ResetClusterPerformanceCounters", "ResetClusterPerformanceCounters",
     false, V::kPlain, T::kFull, {}},
    // Every member's clients, index-aligned: the client, its member, its host, when it came.
    {"ClusterAdministration.ListClientsInCluster", "ListClientsInCluster", false, V::kPlain,
     T::kFull,
     {P{" clients=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      P{" servers=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_UUID},
      P{" clientHosts=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      P{" enterTimes=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_DATE_TIME}}},
    // Every member and its "Rux.ServerState".
    {"ClusterAdministration.GetClusterServersState", "GetClusterServersState", false, V::kPlain,
     T::kFull,
     {P{" servers=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_UUID},
      P{" states=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING}}},
    // Every member's sessions of the users the filter admits: the session, its member, its
    // owner, its seconds without a call.
    {"ClusterAdministration.ListClusterSessions", "ListClusterSessions", false, V::kPlain,
     T::kFull,
     {P{" userFilter=", RUX_ARG_STRING}, P{" sessionids=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_UUID},
      P{" servers=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_UUID},
      P{" owners=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      P{" inactive=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_I32}}},
    {"ClusterAdministration.UseClusterSession", "UseClusterSession", false, V::kInterfaceResult,
     T::kFull,
     {P{" serverID=", RUX_ARG_UUID}, P{" sessionID=", RUX_ARG_UUID},
      P{" retval=", RUX_ARG_INTERFACE_OUT, 0, &clusteradmin::kClusterSession}}},
    {"ClusterAdministration.UseClusterServer", "UseClusterServer", false, V::kInterfaceResult,
     T::kFull,
     {P{" serverID=", RUX_ARG_UUID},
      P{" retval=", RUX_ARG_INTERFACE_OUT, 0, &clusteradmin::kClusterServer}}},
}};
inline constexpr std::array<RuxInterfaceDesc, 2> kClusterInstanceInterfaces = {{
    {"ClusterInstance", 0, kClusterInstance, false, -1},
    {"ClusterAdministration", 0, clusteradmin::kClusterAdministration, false, -1,
     {{{clusteradmin::method::kStopCluster, 0},
       {clusteradmin::method::kDeferredStopCluster, 1},
       {clusteradmin::method::kPauseCluster, 2},
       {clusteradmin::method::kContinueCluster, 3},
       {clusteradmin::method::kResetClusterPerformanceCounters, 4},
       {clusteradmin::method::kListClientsInCluster, 5},
       {clusteradmin::method::kGetClusterServersState, 6},
       {clusteradmin::method::kListClusterSessions, 7},
       {clusteradmin::method::kUseClusterSession, 8},
       {clusteradmin::method::kUseClusterServer, 9}}}},
}};

}  // namespace ruxclasses

inline constexpr RuxClassDesc kFilteredListClass = {"FilteredList", ruxclasses::kFilteredListClass,
                                                    ruxclasses::kFilteredListMethods,
                                                    ruxclasses::kFilteredListInterfaces};
inline constexpr RuxClassDesc kAppenderViewClass = {
    "RuxServerAppenderView", ruxclasses::kAppenderViewClass, ruxclasses::kAppenderViewMethods,
    ruxclasses::kAppenderViewInterfaces};
inline constexpr RuxClassDesc kSpawnedServerClass = {"SpawnedServer",
                                                     ruxclasses::kSpawnedServerClass, {},
                                                     ruxclasses::kSpawnedServerInterfaces};
inline constexpr RuxClassDesc kClusterInstanceClass = {
    "ClusterInstance", ruxclasses::kClusterInstanceClass, ruxclasses::kClusterInstanceMethods,
    ruxclasses::kClusterInstanceInterfaces};

// The record GetSpawnedServer hands to a new SpawnedServer's init. The component takes the use of
// `hatcher` added for it and adds its own reference to `launched`, or without one makes its own
// reference to the root object of `registration` (the connection the launched server registered
// on, read during init only); it copies the texts. Both null: the component has no reference to
// the server.
struct SpawnedServerInit {
  CompRef* hatcher;          // the Server Hatcher's reference, one use the component owns
  void* childObjects;        // the Server Hatcher's table of child objects
  RuxInterface* launched;    // the launched server's registered interface, or null
  RuxUuid serverId;
  RuxUuid classId;
  const char16_t* logicalServer;  // null when the server has none
  uint64_t logicalServerLength;
  const char16_t* server;
  uint64_t serverLength;
  RuxPeerConnection* registration;  // or null
};

// One ClusterAdministration call as a ClusterInstance hands it to its host: the method number
// (clusteradmin::method, kStopCluster to kUseClusterServer) and its parameters; the array
// outputs of the method in its order (unused ones null), each set null before the call.
struct ClusterAdminCall {
  uint16_t method = 0;
  const RuxString* filter = nullptr;  // ListClusterSessions
  RuxArray** arrays[4] = {};
  RuxUuid server{};                   // UseClusterServer, UseClusterSession
  RuxUuid session{};                  // UseClusterSession
  RuxInterface** retval = nullptr;    // UseClusterServer, UseClusterSession
};

// What a ClusterInstance asks of the Server Hatcher that made it (the runtime does not link the
// hatcher): to run one call on the cluster whose logical server has the id `clusterId`, as the
// hatcher behind `hatcher` has it now. The host finds the cluster under the hatcher's
// configuration, has the cluster's administration adapter authorize the caller and do the work,
// and answers its status (already made the call's error when it fails);
// HQ_E_CLUSTER_UNAVAILABLE when the cluster is no longer there (a refresh removed it) or the
// hatcher is gone. May be called from several threads at once.
class ClusterInstanceHost {
 public:
  virtual Status administer(CompRef* hatcher, CallCtx* ctx, const char16_t* clusterId,
                            uint64_t clusterIdLength, const ClusterAdminCall& call) const = 0;

 protected:
  ~ClusterInstanceHost() = default;
};

// The record GetClusterInstance hands to a new ClusterInstance's init: the cluster's logical
// server, read during init only (under the caller's configuration lock); the component keeps
// copies of its id and name, never the pointer. With a host, `hatcher` is the Server Hatcher's
// reference with one use the component owns (as a SpawnedServer does, so the component cannot
// outlive it); without one the component's ClusterAdministration methods answer
// HQ_E_NOT_SUPPORTED.
struct ClusterInstanceInit {
  LogicalServerDef* cluster;
  CompRef* hatcher = nullptr;
  const ClusterInstanceHost* host = nullptr;
};

// The record a new FilteredList's init takes. `owner` is the component whose items it lists (one
// use the list owns); words 2 to 5 are 0; `items` is the listing the list takes over (the
// runtime's, opaque to callers).
struct FilteredListInit {
  CompRef* owner;
  uint64_t reserved[4];
  void* items;
};
static_assert(sizeof(FilteredListInit) == 48);

}  // namespace hq

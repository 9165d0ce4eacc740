// The two classes that administer one member of a load-balanced cluster, described once:
// ClusterServer (module hqgroupsrv: 12 method slots, interfaces ClusterServer,
// ServerAdministration, ServerInformation) and ClusterSession (module hqgroupses: 6 method slots,
// interfaces ClusterSession, SessionAdministration). Their skeletons, invoke stubs, in-process
// entries, loggers and COM wrappers are all made from these descriptions; callers such as hqcall
// read them to name a method.
//
// Slot 0 (Init) is reached only by the component's creator, through the class object: it has no
// invoke stub and no interface entry. Every other slot is behind the authorization gate, the
// ServerInformation methods too: their calls reach the member with the identity the component
// was made with, so a caller who merely holds the reference must be an administrator as well.
#pragma once

#include <array>

#include "hq/cluster_admin.h"
#include "hq/rux_class_desc.h"
#include "hq/rux_server_admin_desc.h"
#include "hq/rux_runtime_classes.h"
#include "hq/status.h"

namespace hq {

namespace clusterdesc {

using P = RuxParamDesc;
using V = RuxStubVariant;
using T = RuxTraceForm;
inline constexpr bool kGate = true;
inline constexpr bool kOpen = false;

// The init record (ClusterInitRecord) is handed within the process only and never traced.
inline constexpr P kInitRecord{"", RUX_ARG_LOCAL};
inline constexpr P kCategory{" category=", RUX_ARG_STRING};
inline constexpr P kFilter{" filter=", RUX_ARG_STRING};
inline constexpr P kListOut{" retval=", RUX_ARG_INTERFACE_OUT, 0, &ruxclasses::kFilteredList};
inline constexpr P kNamesOut{" retval=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING};

// ClusterServer slots in order. Columns: logger path, trace name, gate, stub, trace, parameters.
inline constexpr std::array<RuxMethodDesc, 2> kServerMethodsFirst = {{
    {"ServerInformation.Init", "Init", kOpen, V::kNone, T::kFull, {kInitRecord}},
    {"ClusterServer.Close", "Close", kGate, V::kPlain, T::kFull, {}},
}};
inline constexpr std::array<RuxMethodDesc, 3> kServerInformationMethods = {{
    {"ServerInformation.ListCategories", "ListCategories", kGate, V::kPlain, T::kFull,
     {kNamesOut}},
    {"ServerInformation.UseCategory", "UseCategory", kGate, V::kInterfaceResult, T::kFull,
     {kCategory, kFilter, kListOut}},
    {"ServerInformation.IsAdministrator", "IsAdministrator", kGate, V::kPlain, T::kFull,
     {P{" retval=", RUX_ARG_BOOL_OUT}}},
}};
inline constexpr std::array<RuxMethodDesc, 12> kServerMethods =
    ruxJoinMethods(kServerMethodsFirst, kRuxServerAdministrationMethods, kServerInformationMethods);

// Rows in order; entries as {method-descriptor index, slot}.
inline constexpr std::array<RuxInterfaceDesc, 3> kServerInterfaces = {{
    {"ClusterServer", 0, clusteradmin::kClusterServer, false, -1, {{{3, 1}}}},
    {"ServerAdministration", 0, clusteradmin::kServerAdministration, false, -1,
     {{{6, 2}, {7, 3}, {8, 4}, {9, 5}, {10, 6}, {11, 7}, {12, 8}}},
     kRuxServerStateExceptions},
    {"ServerInformation", 0, clusteradmin::kServerInformation, false, -1,
     {{{3, 9}, {4, 10}, {5, 11}}}},
}};

// ClusterSession slots in order.
inline constexpr std::array<RuxMethodDesc, 6> kSessionMethods = {{
    {"SessionAdministration.Init", "Init", kOpen, V::kNone, T::kFull, {kInitRecord}},
    {"ClusterSession.Close", "Close", kGate, V::kPlain, T::kFull, {}},
    {"SessionAdministration.EndSession", "EndSession", kGate, V::kPlain, T::kFull, {}},
    {"SessionAdministration.ResetPerformanceCounters", "ResetPerformanceCounters", kGate,
     V::kPlain, T::kFull, {}},
    {"SessionAdministration.ListCategories", "ListCategories", kGate, V::kPlain, T::kFull,
     {kNamesOut}},
    {"SessionAdministration.UseCategory", "UseCategory", kGate, V::kInterfaceResult, T::kFull,
     {kCategory, kFilter, kListOut}},
}};

inline constexpr std::array<RuxInterfaceDesc, 2> kSessionInterfaces = {{
    {"ClusterSession", 0, clusteradmin::kClusterSession, false, -1, {{{3, 1}}}},
    {"SessionAdministration", 0, clusteradmin::kSessionAdministration, false, -1,
     {{{3, 2}, {4, 3}, {5, 4}, {6, 5}}}},
}};

}  // namespace clusterdesc

// Both live in srvhatch, which serves every caller: multi-user classes.
inline constexpr RuxClassDesc kClusterServerClass = {
    .name = "ClusterServer",
    .clsid = clusteradmin::kClusterServerClass,
    .methods = clusterdesc::kServerMethods,
    .interfaces = clusterdesc::kServerInterfaces,
    .typeLibrary = clusteradmin::kRuxTypeLibrary,
    .majorVersion = 1,
    .minorVersion = 0,
    .majorUuid = "2BC5B82C-8DF9-441B-A2C5-1398065AECD9",
    .minorUuid = "5FD783D3-5497-4338-AF04-5EF78B749D53",
    .multiUser = true};
inline constexpr RuxClassDesc kClusterSessionClass = {
    .name = "ClusterSession",
    .clsid = clusteradmin::kClusterSessionClass,
    .methods = clusterdesc::kSessionMethods,
    .interfaces = clusterdesc::kSessionInterfaces,
    .typeLibrary = clusteradmin::kRuxTypeLibrary,
    .majorVersion = 1,
    .minorVersion = 0,
    .majorUuid = "F81393F0-81AE-470B-B1F6-8ABF571DD423",
    .minorUuid = "48E6E5BE-46D5-4700-9527-EB96FFE4E391",
    .multiUser = true};

using ClusterServerDescriptors = RuxDescriptorTable<kClusterServerClass>;
using ClusterSessionDescriptors = RuxDescriptorTable<kClusterSessionClass>;

// Facts the tables built from the descriptions rely on.
static_assert(ruxIncomingEntryCount(kClusterServerClass) == 11);
static_assert(ruxIncomingEntryCount(kClusterSessionClass) == 5);
static_assert(ruxSlotAt(kClusterServerClass, 2, 5) == 11);
static_assert(ruxSlotAt(kClusterSessionClass, 1, 6) == 5);
static_assert(ruxSlotAt(kClusterServerClass, 1, clusteradmin::method::kCacheFlush) == 8);
static_assert(ruxSlotAt(kClusterSessionClass, 1, clusteradmin::method::kSessionUseCategory) == 5);

}  // namespace hq

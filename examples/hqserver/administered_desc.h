// What hqserver offers the hatcher that launched it to administer it by, on the registration
// session: the standard ServerAdministration, ServerInformation and ServerSessions interfaces,
// described once as the slots of one class. The runtime's generic server services answer every
// slot (administered_class.h).
#pragma once

#include <array>

#include "hq/cluster_admin.h"
#include "hq/cluster_class_desc.h"
#include "hq/launched_server_iface.h"
#include "hq/rux_class_desc.h"
#include "hq/rux_server_admin_desc.h"
#include "hq/rux_runtime_classes.h"

namespace hqserver {

namespace admindesc {

using P = hq::RuxParamDesc;
using V = hq::RuxStubVariant;
using T = hq::RuxTraceForm;
namespace method = hq::clusteradmin::method;
inline constexpr bool kGate = true;
inline constexpr bool kOpen = false;

// What UseSession hands out: a reference that stands for one client session and offers no other
// interface.
inline constexpr hq::RuxUuid kServerSession =
    hq::ruxUuidFromText("DAA57B9B-EE50-4855-81DD-9FC656B399B9");

inline constexpr P kNamesOut{" retval=", hq::RUX_ARG_ARRAY_OUT, hq::RUX_ARRAY_STRING};

inline constexpr std::array<hq::RuxMethodDesc, 5> kInformationAndSessionMethods = {{
    {"ServerInformation.ListCategories", "ListCategories", kOpen, V::kPlain, T::kFull,
     {kNamesOut}},
    {"ServerInformation.UseCategory", "UseCategory", kOpen, V::kInterfaceResult, T::kFull,
     {P{" category=", hq::RUX_ARG_STRING}, P{" filter=", hq::RUX_ARG_STRING},
      P{" retval=", hq::RUX_ARG_INTERFACE_OUT, 0, &hq::ruxclasses::kFilteredList}}},
    {"ServerInformation.IsAdministrator", "IsAdministrator", kOpen, V::kPlain, T::kFull,
     {P{" retval=", hq::RUX_ARG_BOOL_OUT}}},
    {"ServerSessions.SessionList", "SessionList", kGate, V::kPlain, T::kFull,
     {P{" userFilter=", hq::RUX_ARG_STRING},
      P{" sessionIDs=", hq::RUX_ARG_ARRAY_OUT, hq::RUX_ARRAY_UUID},
      P{" owners=", hq::RUX_ARG_ARRAY_OUT, hq::RUX_ARRAY_STRING},
      P{" inactiveTimes=", hq::RUX_ARG_ARRAY_OUT, hq::RUX_ARRAY_I32}}},
    {"ServerSessions.UseSession", "UseSession", kGate, V::kInterfaceResult, T::kFull,
     {P{" sessionID=", hq::RUX_ARG_UUID},
      P{" retval=", hq::RUX_ARG_INTERFACE_OUT, 0, &kServerSession}}},
}};
inline constexpr std::array<hq::RuxMethodDesc, 12> kMethods =
    hq::ruxJoinMethods(hq::kRuxServerAdministrationMethods, kInformationAndSessionMethods);

// Slots in the order above.
enum Slot : size_t {
  kListClients,
  kResetPerformanceCounters,
  kStopServer,
  kDeferredStopServer,
  kPauseServer,
  kContinueServer,
  kCacheFlush,
  kListCategories,
  kUseCategory,
  kIsAdministrator,
  kSessionList,
  kUseSession,
};

inline constexpr std::array<hq::RuxInterfaceDesc, 3> kInterfaces = {{
    {"ServerAdministration", 0, hq::clusteradmin::kServerAdministration, false, -1,
     {{{method::kListClients, kListClients},
       {method::kResetPerformanceCounters, kResetPerformanceCounters},
       {method::kStopServer, kStopServer},
       {method::kDeferredStopServer, kDeferredStopServer},
       {method::kPauseServer, kPauseServer},
       {method::kContinueServer, kContinueServer},
       {method::kCacheFlush, kCacheFlush}}},
     hq::kRuxServerStateExceptions},
    {"ServerInformation", 0, hq::clusteradmin::kServerInformation, false, -1,
     {{{method::kListCategories, kListCategories},
       {method::kUseCategory, kUseCategory},
       {method::kIsAdministrator, kIsAdministrator}}}},
    {"ServerSessions", 0, hq::clusteradmin::kServerSessions, false, -1,
     {{{method::kSessionList, kSessionList}, {method::kUseSession, kUseSession}}}},
}};

}  // namespace admindesc

// The class is hqserver's own object, the one the registration session's welcome hands over.
inline constexpr hq::RuxClassDesc kAdministeredServerClass = {
    "HqServer", hq::launched::kLaunchedServerObject, admindesc::kMethods, admindesc::kInterfaces};

// The hatcher's own calls keep their numbers.
static_assert(hq::ruxSlotAt(kAdministeredServerClass, 0, hq::launched::kStopServerMethod) ==
              admindesc::kStopServer);
static_assert(hq::ruxSlotAt(kAdministeredServerClass, 0,
                            hq::launched::kDeferredStopServerMethod) ==
              admindesc::kDeferredStopServer);

}  // namespace hqserver

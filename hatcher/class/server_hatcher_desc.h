// The ServerHatcher class, described once: its 48 method slots and its 16 interfaces (14
// incoming, 2 outgoing). The class's tables, its in-process interfaces and its remote-call
// surface all come from kServerHatcherClass.
#pragma once

#include <array>

#include "hq/rux_class_desc.h"
#include "hq/rux_server_admin_desc.h"
#include "hq/status.h"

namespace hq {

namespace shtcdesc {

// The same constant identifies row 0 of kInterfaces and the interface slot 0 declares for its
// argument, so the id that is served and the id that is expected as a load balancer cannot drift
// apart.
inline constexpr RuxUuid kLoadBalance1 = ruxUuidFromText("EB9520D2-657A-11D5-8861-00C04F48BC53");
// Row 2 of kInterfaces, which takes row 0 as its base, and also the interface slot 11 declares for
// its argument. Slots 0 and 11 share the logger path "LoadBalance.AddLoadBalancer"; only the trace
// name "AddLoadBalancer_2" and the cluster parameter tell them apart.
inline constexpr RuxUuid kLoadBalance2 = ruxUuidFromText("3C2D4128-6249-48B0-B665-0D865132D905");
// Interfaces of runtime classes that methods hand out.
inline constexpr RuxUuid kSpawnedServer = ruxUuidFromText("3172FBEA-DE18-4EB4-8F0D-5B15B75A7454");
// Declared by slot 42. None of these result interfaces has a row in kInterfaces, because the class
// hands them out and does not implement them.
inline constexpr RuxUuid kClusterInstance =
    ruxUuidFromText("E803F68E-1B87-40E8-AA79-01676C966277");
// Declared by slot 27, whose work goes to the runtime's information service.
inline constexpr RuxUuid kFilteredList = ruxUuidFromText("BF917794-BD04-48AF-957D-D2D7F8094712");
// Declared by slot 30, whose work goes to the runtime's log service.
inline constexpr RuxUuid kAppenderView = ruxUuidFromText("60DD96A0-70A4-46C8-BCFE-3C84B1CF1D75");

using P = RuxParamDesc;
// The helpers from here to local() pair a trace label with an argument kind. The labels bring
// their own leading space and equals sign, as in " port=". The kind matters beyond tracing:
// described() in slot_implementations.cpp reads it at compile time to choose what the
// implementation receives, so changing a kind here without changing the implementation's
// declaration to match normally stops the build. This one arrives as a RuxString*.
constexpr P str(std::string_view l) { return {l, RUX_ARG_STRING}; }
constexpr P strOut(std::string_view l) { return {l, RUX_ARG_STRING_OUT}; }
constexpr P i32(std::string_view l) { return {l, RUX_ARG_I32}; }
constexpr P i32Out(std::string_view l) { return {l, RUX_ARG_I32_OUT}; }
// Used in these tables by slot 36 alone, for the process id; the other integers here are 32 bits
// wide.
constexpr P i64(std::string_view l) { return {l, RUX_ARG_I64}; }
constexpr P flag(std::string_view l) { return {l, RUX_ARG_BOOL}; }
// The implementation sees a uint8_t* and not a bool*, as shtcDelegIsAdministrator in slot 28
// shows.
constexpr P flagOut(std::string_view l) { return {l, RUX_ARG_BOOL_OUT}; }
// The one kind that parameter() treats apart: the implementation gets a const RuxUuid* into the
// argument cell itself. The pointer is good only as long as the cell, so an implementation that
// keeps the id must copy the value.
constexpr P uuid(std::string_view l) { return {l, RUX_ARG_UUID}; }
constexpr P uuidOut(std::string_view l) { return {l, RUX_ARG_UUID_OUT}; }
constexpr P realOut(std::string_view l) { return {l, RUX_ARG_DOUBLE_OUT}; }
// `element` is the kind of the array's entries. `emptyWhenNull` marks an input for which a null
// array stands for an empty one; slots 12, 32 and 46 set it, while the EventLogged event leaves it
// off. The nullptr only fills the place of the declared interface, since the fields are
// initialised by position and the flag comes after it.
constexpr P list(std::string_view l, uint32_t element, bool emptyWhenNull = false) {
  return {l, RUX_ARG_ARRAY, element, nullptr, emptyWhenNull};
}
// The implementation receives a RuxArray** to fill. Methods with several of these, such as slot 15
// with five, rely on their order alone: all five have the same C++ type, so the compiler would not
// notice two of them exchanged.
constexpr P listOut(std::string_view l, uint32_t element) { return {l, RUX_ARG_ARRAY_OUT, element}; }
// The 0 stands in the place of the array element kind, which an interface does not have.
// `declared` is kept as a pointer, so it has to name a constant with static storage, like the ids
// above, or the constexpr tables would not compile.
constexpr P itf(std::string_view l, const RuxUuid* declared) {
  return {l, RUX_ARG_INTERFACE, 0, declared};
}
// `declared` may be null where the description names no fixed interface: slot 18 does so for the
// administration object it returns.
constexpr P itfOut(std::string_view l, const RuxUuid* declared) {
  return {l, RUX_ARG_INTERFACE_OUT, 0, declared};
}
// A pointer that has meaning only inside the process. Slot 8 alone uses it: startServer() casts
// the cell's `value.out` back to the start request, with no check of the type, so the caller must
// have put exactly that there.
constexpr P local(std::string_view l) { return {l, RUX_ARG_LOCAL}; }

// Element kinds for list() and listOut(), named here because the rows repeat them; the log
// configuration arrays spell theirs out.
inline constexpr uint32_t kStrings = RUX_ARRAY_STRING;
inline constexpr uint32_t kUuids = RUX_ARRAY_UUID;

using V = RuxStubVariant;
using T = RuxTraceForm;
// Values for the gate column. In the two tables below kGate stands on slots 9, 10, 29 to 32, 44
// and 45, reads such as GetStreamLogCfg included. The choice belongs to the slot and not to an
// interface row, so it holds for every interface version that lists the slot.
inline constexpr bool kGate = true;
inline constexpr bool kOpen = false;

// Slots in order. Columns: logger path, trace name, gate, stub variant, trace form, parameters.
inline constexpr std::array<RuxMethodDesc, 19> kMethodsBeforeAdministration = {{
    {"LoadBalance.AddLoadBalancer", "AddLoadBalancer", kOpen, V::kInterfaceArgument, T::kFull,
     {itf(" pILoadBalance=", &kLoadBalance1)}},
    {"LoadBalance.ServerChanged", "ServerChanged", kOpen, V::kPlain, T::kFull, {str(" xmlInfo=")}},
    {"LoadBalance.GetServerProperties", "GetServerProperties", kOpen, V::kPlain, T::kFull,
     {strOut(" strXMLServerProperties=")}},
    {"LoadBalance.LBInfoChanged", "LBInfoChanged", kOpen, V::kPlain, T::kFull,
     {str(" serverID="), i32(" longHint="), str(" strHint=")}},
    {"LoadBalance.Ping", "Ping", kOpen, V::kPlain, T::kFull, {str(" hatcherID=")}},
    {"LoadBalance.LoadBalanceID.Get", "LoadBalanceIDGet", kOpen, V::kNoHold, T::kGetter,
     {strOut(" LoadBalanceID=")}},
    {"LoadBalance.HtcStartServer", "HtcStartServer", kOpen, V::kPlain, T::kFull,
     {str(" serverID="), i32(" port="), flagOut(" active="), uuidOut(" srvuuid=")}},
    {"LoadBalance.GetResponseTime", "GetResponseTime", kOpen, V::kPlain, T::kFull,
     {str(" connID="), realOut(" respTime=")}},
    {"LogEvents.StartServer", "StartServer", kOpen, V::kNone, T::kFull, {local(" request=")}},
    {"HatcherAdministration.Refresh", "Refresh", kGate, V::kPlain, T::kFull, {}},
    {"HatcherAdministration.KillSpawnedServer", "KillSpawnedServer", kGate, V::kPlain, T::kFull,
     {uuid(" serverID=")}},
    {"LoadBalance.AddLoadBalancer", "AddLoadBalancer_2", kOpen, V::kInterfaceArgument, T::kFull,
     {str(" clusterID="), itf(" pILoadBalance=", &kLoadBalance2)}},
    {"LoadBalance.GetRedirectInstance", "GetRedirectInstance", kOpen, V::kPlain, T::kFull,
     {str(" clusterID="), list(" available=", kStrings, true), strOut(" serverID="),
      strOut(" hostname="), i32Out(" port=")}},
    {"LoadBalance.GetListenPort", "GetListenPort", kOpen, V::kPlain, T::kFull,
     {str(" instID="), i32Out(" retval=")}},
    {"HatcherInformation.ListDefinedServers", "ListDefinedServers", kOpen, V::kPlain, T::kFull,
     {str(" serverFilter="), listOut(" logicalServers=", kStrings),
      listOut(" serverComponents=", kStrings), listOut(" serverClasses=", kUuids)}},
    {"HatcherInformation.ListLaunchedServers", "ListLaunchedServers", kOpen, V::kPlain, T::kFull,
     {str(" serverFilter="), listOut(" logicalServers=", kStrings),
      listOut(" serverComponents=", kStrings), listOut(" serverClasses=", kUuids),
      listOut(" processOwners=", kStrings), listOut(" serverIDs=", kUuids)}},
    {"HatcherInformation.ListAbandonedServers", "ListAbandonedServers", kOpen, V::kPlain,
     T::kFull,
     {str(" serverFilter="), listOut(" logicalServers=", kStrings),
      listOut(" serverComponents=", kStrings), listOut(" serverClasses=", kUuids),
      listOut(" processOwners=", kStrings), listOut(" serverIDs=", kUuids)}},
    {"HatcherInformation.GetSpawnedServer", "GetSpawnedServer", kOpen, V::kInterfaceResult,
     T::kFull, {uuid(" serverID="), itfOut(" retval=", &kSpawnedServer)}},
    {"HatcherInformation.GetPersistentServerAdmin", "GetPersistentServerAdmin", kOpen,
     V::kInterfaceResult, T::kFull, {str(" serverComponent="), itfOut(" retval=", nullptr)}},
}};
// The first entry here is slot 26: 19 entries come before the administration methods, which fill
// slots 19 to 25. A slot is nothing but a position, so entry n of this array is slot 26 + n;
// GetListenParameters, entry 21, is slot 47.
inline constexpr std::array<RuxMethodDesc, 22> kMethodsAfterAdministration = {{
    {"ServerInformation.ListCategories", "ListCategories", kOpen, V::kPlain, T::kFull,
     {listOut(" retval=", kStrings)}},
    {"ServerInformation.UseCategory", "UseCategory", kOpen, V::kInterfaceResult, T::kFull,
     {str(" category="), str(" filter="), itfOut(" retval=", &kFilteredList)}},
    {"ServerInformation.IsAdministrator", "IsAdministrator", kOpen, V::kPlain, T::kFull,
     {flagOut(" retval=")}},
    {"ServerLog.ClearRuxServerAppender", "ClearRuxServerAppender", kGate, V::kPlain, T::kFull,
     {}},
    {"ServerLog.GetRuxServerAppenderView", "GetRuxServerAppenderView", kGate,
     V::kInterfaceResult, T::kFull, {str(" filter="), itfOut(" retval=", &kAppenderView)}},
    {"ServerLog.GetStreamLogCfg", "GetStreamLogCfg", kGate, V::kPlain, T::kFull,
     {listOut(" retval=", RUX_ARRAY_LOG_CONFIG)}},
    {"ServerLog.SetStreamLogCfg", "SetStreamLogCfg", kGate, V::kPlain, T::kFull,
     {list(" logCfg=", RUX_ARRAY_LOG_CONFIG, true)}},
    {"LaunchedServerActivity.ClientIn", "ClientIn", kOpen, V::kActivity, T::kFull,
     {uuid(" uniqueId="), str(" clientIP=")}},
    {"LaunchedServerActivity.ClientOut", "ClientOut", kOpen, V::kActivity, T::kFull,
     {uuid(" uniqueId="), str(" clientIP=")}},
    {"LaunchedServerActivity.Cost", "Cost", kOpen, V::kActivity, T::kFull,
     {uuid(" uniqueId="), i32(" cost=")}},
    {"LaunchedServerActivity.ProcessIdentifier", "ProcessIdentifier", kOpen, V::kActivity,
     T::kFull, {uuid(" uniqueId="), i64(" pid=")}},
    {"LaunchedServerActivity.GetServerURI", "GetServerURI", kOpen, V::kActivity, T::kFull,
     {uuid(" srvUUID="), uuid(" objUUID="), strOut(" retval=")}},
    {"LaunchedServerActivity.ClientDisconnect", "ClientDisconnect", kOpen, V::kActivity,
     T::kFull, {uuid(" srvUUID="), uuid(" objUUID=")}},
    {"LaunchedServerActivity.ReturnReconnectPort", "ReturnReconnectPort", kOpen, V::kActivity,
     T::kFull, {uuid(" srvUUID="), i32(" port=")}},
    {"LaunchedServerActivity.EndReconnect", "EndReconnect", kOpen, V::kActivity, T::kFull,
     {uuid(" srvUUID=")}},
    {"LaunchedServerActivity.GetClientUserName", "GetClientUserName", kOpen, V::kActivity,
     T::kFull, {uuid(" uniqueId="), strOut(" user=")}},
    {"HatcherInformation.GetClusterInstance", "GetClusterInstance", kOpen, V::kInterfaceResult,
     T::kFull, {str(" name="), itfOut(" retval=", &kClusterInstance)}},
    {"HatcherInformation.ListClusters", "ListClusters", kOpen, V::kPlain, T::kFull,
     {listOut(" names=", kStrings)}},
    {"LoadBalanceAdministration.GetRunningInstances", "GetRunningInstances", kGate, V::kPlain,
     T::kFull,
     {str(" clusterID="), listOut(" running=", kStrings), listOut(" uuids=", kUuids)}},
    {"HatcherAdministration.RefreshApplicationServer", "RefreshApplicationServer", kGate,
     V::kPlain, T::kFull, {str(" name="), flag(" shutdown=")}},
    {"LoadBalance.GetRedirectInstanceByResource", "GetRedirectInstanceByResource", kOpen,
     V::kPlain, T::kFull,
     {str(" clusterID="), str(" resource="), list(" available=", kStrings, true),
      strOut(" serverID="), strOut(" hostname="), i32Out(" port=")}},
    {"LaunchedServerActivity.GetListenParameters", "GetListenParameters", kOpen, V::kActivity,
     T::kHidden, {uuid(" uniqueId="), listOut(" parameters=", kStrings)}},
}};
// The order of the three arrays defines the slot numbers, and 19 + 7 + 22 gives the 48. Inserting
// or moving a method renumbers those after it, and the slots in kInterfaces, the slots named by
// exceptions and the table in slot_implementations.cpp must follow. The compiler helps only where
// signatures differ: slots 33 and 34 both take a UUID and a string, so exchanging them would still
// build and send ClientIn to the work of ClientOut.
inline constexpr std::array<RuxMethodDesc, 48> kMethods =
    ruxJoinMethods(kMethodsBeforeAdministration, kRuxServerAdministrationMethods,
                   kMethodsAfterAdministration);

// Rows in order: the incoming interfaces 0 to 13, then the outgoing 14 and 15. A later version
// names its earlier one as base and lists only what it adds. Exceptions stand between the
// methods' descriptor indexes; those a method raises name its slot (or any slot of the row: the
// server-state refusals of ServerAdministration) and the status the implementation fails with.
inline constexpr std::array<RuxInterfaceDesc, 16> kInterfaces = {{
    {"LoadBalance", 0, kLoadBalance1, false, -1,
     {{{3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {10, 6}, {11, 7}}},
     {{{9, "LoadBalanceError", ruxUuidFromText("4F97A569-ED42-4D01-BC46-2F0FB73CDF6E"),
        0x8004700a}}}},
    {"HatcherAdministration", 0, ruxUuidFromText("F2AAE3C0-1834-4D07-B83B-1287487083B8"), false,
     -1, {{{3, 9}, {4, 10}}}},
    {"LoadBalance", 1, kLoadBalance2, false, 0, {{{16, 11}, {17, 12}, {18, 13}}},
     {{{12, "PeerNotParent", {}, 0},
       {13, "ProcessShutdown", ruxUuidFromText("AC4797EE-DB89-4A0A-9897-CC9712ADF9FB"), 0},
       {14, "lbNoReconnectPortsAvailable",
        ruxUuidFromText("94FFCAE4-B10D-41B6-864B-0F89A515BE74"), 0x80047008},
       {15, "lbServerInUse", {}, 0}}}},
    {"HatcherInformation", 0, ruxUuidFromText("5E312454-174C-4A70-A677-12203D410E45"), false, -1,
     {{{3, 14}, {4, 15}, {5, 16}, {6, 17}, {7, 18}}}},
    {"ServerAdministration", 0, ruxUuidFromText("02F3F6A4-DCF5-4463-9A52-763876E98D4B"), false,
     -1, {{{6, 19}, {7, 20}, {8, 21}, {9, 22}, {10, 23}, {11, 24}, {12, 25}}},
     kRuxServerStateExceptions},
    {"ServerInformation", 0, ruxUuidFromText("C417A083-3C57-48CB-A506-778C2BBF33EE"), false, -1,
     {{{3, 26}, {4, 27}, {5, 28}}}},
    {"ServerLog", 0, ruxUuidFromText("CDF8F021-953B-490F-B76A-99ABF994AB48"), false, -1,
     {{{3, 29}, {4, 30}, {5, 31}, {6, 32}}}},
    {"LaunchedServerActivity", 0, ruxUuidFromText("62CBC56B-1C4B-4EF6-B777-E3349E78F4C6"), false,
     -1, {{{4, 33}, {5, 34}, {6, 35}, {7, 36}, {8, 37}, {9, 38}, {10, 39}, {11, 40}}},
     {{{3, "ruxFailedURIGenerate", ruxUuidFromText("927CF8D0-FE49-4A55-8AC5-BEF3781409DD"),
        0x80047061, 37, HQ_E_URI_GENERATE_FAILED}}}},
    {"LaunchedServerActivity", 1, ruxUuidFromText("4B56C75B-165B-4CC9-B2E8-161AF7DA8D95"), false,
     7, {{{12, 41}}}},
    {"HatcherInformation", 1, ruxUuidFromText("DE2AA302-017D-47F0-8ABE-C5C21E5730C4"), false, 3,
     {{{10, 42}, {11, 43}}}},
    {"LoadBalanceAdministration", 0, ruxUuidFromText("CFC00E65-89C1-4CE5-9983-3E5053AD827C"),
     false, -1, {{{3, 44}}}},
    {"HatcherAdministration", 1, ruxUuidFromText("57CCF9E0-4A9E-4B72-BC5A-3A8CB8938883"), false,
     1, {{{7, 45}}}},
    {"LoadBalance", 2, ruxUuidFromText("7E1C768E-4FB0-4314-99CF-06F0FB90115F"), false, 2,
     {{{19, 46}}}},
    {"LaunchedServerActivity", 2, ruxUuidFromText("D5B7A29C-CE4E-11E8-8444-005056B2EAFC"), false,
     8, {{{14, 47}}},
     {{{13, "ruxListenParameterAccessError",
        ruxUuidFromText("3A4C6F48-CE59-11E8-8444-005056B2EAFC"), 0x8004706a, 47,
        HQ_E_LISTEN_PARAMS_USED}}}},
    {"HatcherEvents", 0, ruxUuidFromText("C45D6299-73D7-4D5F-9FB6-309B321D1B57"), true, -1, {},
     {},
     {{{3, "ServerEnd", {uuid(" serverID=")}},
       {4, "ServerFailed", {str(" logicalServer="), str(" serverComponent=")}},
       {5, "ServerStart", {uuid(" serverID=")}}}}},
    {"LogEvents", 0, ruxUuidFromText("6C7FA763-2FAD-404C-B6AD-4AFEFC779C72"), true, -1, {}, {},
     {{{3, "EventLogged", {str(" name="), str(" level="), list(" message=", kStrings)}}}}},
}};

}  // namespace shtcdesc

// One srvhatch serves every administrator, peer and launched server: a multi-user class.
inline constexpr RuxClassDesc kServerHatcherClass = {
    .name = "ServerHatcher",
    .clsid = ruxUuidFromText("AB42B92B-CE51-11E8-8444-005056B2EAFC"),
    .methods = shtcdesc::kMethods,
    .interfaces = shtcdesc::kInterfaces,
    .typeLibrary = ruxUuidFromText("57CCF9E0-4A9E-4B72-BC5A-3A8CB8938883"),
    .majorVersion = 1,
    .minorVersion = 4,
    .majorUuid = "508D498F-43ED-49B5-AFF9-0480C4505B46",
    .minorUuid = "149952FC-CE21-4364-91A5-A5FC67FC9F36",
    .multiUser = true};

// The class's method descriptors, by (row, index).
using ShtcDescriptors = RuxDescriptorTable<kServerHatcherClass>;

// Facts the tables built from the description rely on.
static_assert(ruxIncomingCount(kServerHatcherClass) == 14);
// Counts methods per incoming row with the inherited ones included and exceptions left out. The
// rows list 47 methods of their own, one for each slot but 8. Inheritance adds 43: 8 for row 2, 8
// for row 8, 5 for row 9, 2 for row 11, 11 for row 12 and 9 for row 13. Row 12, for example, has
// 12 entries: its own, 3 from row 2 and 8 from row 0. A method added to a base row therefore
// raises the total once for that row and once for each row derived from it.
static_assert(ruxIncomingEntryCount(kServerHatcherClass) == 90);
// Slot 8 is the in-process StartServer: no interface row lists it and its argument is a raw
// pointer, so it must not gain a remote stub. The check also catches a method inserted ahead of
// it, which would move another entry into this position.
static_assert(kServerHatcherClass.methods[8].stub == RuxStubVariant::kNone);

}  // namespace hq

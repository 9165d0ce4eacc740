// What a launched server of protocol version 2 and above serves on its Connect Back connection,
// and how the Server Hatcher calls it (docs/protocols.md, "Remote calls").
//
// Once the Connect Back conversation is over (hello and proof, and for a waiting client the
// forwarded request, the answer byte and the transfer record), the same connection carries a
// remote-call session in which the Server Hatcher is the caller:
//   - the hatcher sends its opening and a hello of method 0 (transport identity) naming
//     kLaunchedServerObject as the class; the launched server admits it without a login (the
//     connection is the one the server made itself to the hatcher that launched it, whose
//     proof it sent: transport::ServerEndpoint::knownPeer) and welcomes it with its root
//     reference: its server object under kLaunchedServerObject;
//   - the hatcher queries that object for LaunchedRuxServer_1_0 and calls SetActivity, handing
//     the hatcher's LaunchedServerActivity (exported on the same connection, so the server calls
//     back through it over this connection);
//   - later the hatcher calls Abandon or Close, or StopServer or DeferredStopServer through the
//     server's ServerAdministration_1_0; a server that does not offer that interface answers the
//     query with HQ_E_RUX_NO_INTERFACE.
// Close, StopServer and the end of the connection all end the launched server.
//
// Method numbers are method-descriptor indexes as the remote-call protocol numbers them: 0 to 2
// are the runtime's own (CastToInterface, AddRef, Release), declared exceptions take indexes of
// their own, and the methods follow in interface order. Every method answers a status (its
// reply's status); none has outputs.
#pragma once

#include <array>
#include <cstdint>

#include "hq/rux_arg.h"
#include "hq/rux_class_desc.h"

namespace hq {

namespace launched {

// The launched server's object: the class the hatcher's hello names, and the interface of the
// root reference the server's welcome hands back. It has no methods of its own; the hatcher
// queries it for the two interfaces below.
inline constexpr RuxUuid kLaunchedServerObject =
    ruxUuidFromText("08523704-C6D4-4672-9BF0-1C5D0EA690F7");

// LaunchedRuxServer_1_0: how the hatcher registers and ends a launched server.
inline constexpr RuxUuid kLaunchedRuxServer = ruxUuidFromText("9DB2075C-8A87-4AC6-93E6-2040EC891B2B");
// Close (no arguments): the hatcher is done with the server; the server ends.
inline constexpr uint16_t kCloseMethod = 3;
// Abandon (no arguments): the server's definition went away (refresh, teardown); the server
// serves on but is no longer counted as running for it, and will be asked to stop.
inline constexpr uint16_t kAbandonMethod = 4;
// SetActivity (uniqueId: string, hatcherName: string, activityIf: interface): the
// registration. uniqueId is the launched server's 16-byte key as GUID text, 36 units, upper
// case ("XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"); hatcherName is the hatcher's name (text, may
// be empty); activityIf is the hatcher's LaunchedServerActivity (kLaunchedServerActivity),
// exported by the hatcher on this connection (origin 0, one use the server releases when it
// no longer needs it). Status 0: registered. The hatcher waits at most its launch time-out.
inline constexpr uint16_t kSetActivityMethod = 5;
// BeginReconnectListen (port: 32-bit integer in): start listening for reconnecting clients on
// the TCP port the hatcher chose (from its port bank or one the system picked). Status 0: the
// server listens there.
inline constexpr uint16_t kBeginReconnectListenMethod = 6;

// ServerAdministration_1_0, as every administered server offers it (the hatcher's own too):
// exceptions at 3 to 5, then ListClients 6, ResetPerformanceCounters 7, StopServer 8,
// DeferredStopServer 9, PauseServer 10, ContinueServer 11, CacheFlush 12. The hatcher calls only
// these two, both without arguments.
inline constexpr RuxUuid kServerAdministration =
    ruxUuidFromText("02F3F6A4-DCF5-4463-9A52-763876E98D4B");
inline constexpr uint16_t kStopServerMethod = 8;          // stop now
inline constexpr uint16_t kDeferredStopServerMethod = 9;  // stop once the clients are gone

// The hatcher's LaunchedServerActivity (version 0), which SetActivity hands to the server. Its
// methods take the server's uniqueId as a UUID first (ClientIn 4, ClientOut 5, Cost 6,
// ProcessIdentifier 7, GetServerURI 8, ClientDisconnect 9, ReturnReconnectPort 10,
// EndReconnect 11; the hatcher's class description states them).
inline constexpr RuxUuid kLaunchedServerActivity =
    ruxUuidFromText("62CBC56B-1C4B-4EF6-B777-E3349E78F4C6");

inline constexpr std::array<RuxMethodDesc, 6> kMethods = {{
    {"LaunchedRuxServer.Close", "Close", false, RuxStubVariant::kPlain, RuxTraceForm::kFull, {}},
    {"LaunchedRuxServer.Abandon", "Abandon", false, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {}},
    {"LaunchedRuxServer.SetActivity", "SetActivity", false, RuxStubVariant::kPlain,
     RuxTraceForm::kFull,
     {RuxParamDesc{" uniqueId=", RUX_ARG_STRING}, RuxParamDesc{" hatcherName=", RUX_ARG_STRING},
      RuxParamDesc{" activityIf=", RUX_ARG_INTERFACE, 0, &kLaunchedServerActivity}}},
    {"LaunchedRuxServer.BeginReconnectListen", "BeginReconnectListen", false,
     RuxStubVariant::kPlain, RuxTraceForm::kFull, {RuxParamDesc{" port=", RUX_ARG_I32}}},
    {"ServerAdministration.StopServer", "StopServer", true, RuxStubVariant::kPlain,
     RuxTraceForm::kFull, {}},
    {"ServerAdministration.DeferredStopServer", "DeferredStopServer", true,
     RuxStubVariant::kPlain, RuxTraceForm::kFull, {}},
}};

inline constexpr std::array<RuxInterfaceDesc, 3> kInterfaces = {{
    {"LaunchedServer", 0, kLaunchedServerObject, false, -1, {}},
    {"LaunchedRuxServer", 0, kLaunchedRuxServer, false, -1,
     {{{kCloseMethod, 0},
       {kAbandonMethod, 1},
       {kSetActivityMethod, 2},
       {kBeginReconnectListenMethod, 3}}}},
    {"ServerAdministration", 0, kServerAdministration, false, -1,
     {{{kStopServerMethod, 4}, {kDeferredStopServerMethod, 5}}}},
}};

}  // namespace launched

// The launched server's surface as one class description: rows 0 (its object), 1
// (LaunchedRuxServer_1_0) and 2 (the two ServerAdministration_1_0 methods the hatcher calls),
// for a ClassProxy on the hatcher's side and a dispatcher on the server's.
inline constexpr RuxClassDesc kLaunchedServerClass = {"LaunchedServer",
                                                      launched::kLaunchedServerObject,
                                                      launched::kMethods, launched::kInterfaces};

static_assert(ruxSlotAt(kLaunchedServerClass, 1, launched::kSetActivityMethod) == 2);
static_assert(ruxSlotAt(kLaunchedServerClass, 2, launched::kDeferredStopServerMethod) == 5);

}  // namespace hq

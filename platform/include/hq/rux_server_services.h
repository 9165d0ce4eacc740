// The runtime's generic server services: what every Rux server answers on the standard
// ServerAdministration, ServerInformation, ServerLog and ServerSessions interfaces, for the
// component a call reached. A class forwards those methods here through the call context
// (`CallCtx::serverServices`, set by the runtime for every context it binds).
//
// Every entry takes the component's reference and the call's context first and answers a status.
// A refusal is failed on the context (failCall) with the status the interface's declared
// exception stands for, so the class's invoke stub raises that exception at a remote caller.
// The administration entries take a 64-bit word the callers pass as 0.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

class ServerRuntime;
struct RuxInterface;

// Administration of the hosting server. Its state is the state word of the server runtime the
// hosting program lent (hq/hqruxpeb.h): running, paused or stopping; the Bridge reads the same
// word. Without a host every entry but listClients refuses with HQ_E_NOT_SUPPORTED.
struct RuxServerAdminOps {
  // Paused -> running. Any other state: HQ_E_RUX_SERVER_NOT_PAUSED (ruxServerNotPaused).
  virtual Status continueServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) = 0;  // 0
  // No new work from now on (the state becomes stopping: new client sessions and Bridge requests
  // are refused); once the last client session and its calls have ended (a host's own clients:
  // once they have gone), the hosting program stops as after stopServer. Stopping already:
  // HQ_E_RUX_SERVER_NOT_STOPPABLE.
  virtual Status deferredStopServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) = 0;  // 1
  // The client sessions served now (a host's own clients when it lends them), index-aligned: the
  // user, the peer host and the time the session began (RUX_ARRAY_DATE_TIME). On failure nothing
  // is stored.
  virtual Status listClients(CompRef* ref, CallCtx* ctx, uint64_t reserved, RuxArray** clients,
                             RuxArray** clientHosts, RuxArray** enterTimes) = 0;  // 2
  // Running -> paused. Any other state: HQ_E_RUX_SERVER_NOT_RUNNING (ruxServerNotRunning).
  virtual Status pauseServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) = 0;  // 3
  // Sets the runtime's own call figures of the component back to 0.
  virtual Status resetPerformanceCounters(CompRef* ref, CallCtx* ctx, uint64_t reserved) = 0;  // 4
  // The state becomes stopping and the hosting program is asked to stop; the stop itself runs
  // after the call has answered (the host's stop waits for running calls' replies), never inside
  // it. Stopping already: HQ_E_RUX_SERVER_NOT_STOPPABLE.
  virtual Status stopServer(CompRef* ref, CallCtx* ctx, uint64_t reserved) = 0;  // 5
  // Drops what the runtime keeps read ahead (the access file is read again at its next use).
  virtual Status cacheFlush(CompRef* ref, CallCtx* ctx, uint64_t reserved) = 0;  // 6

 protected:
  ~RuxServerAdminOps() = default;
};

// Information about the hosting server. (Entry 0 of the table is not used.)
struct RuxServerInfoOps {
  // *retval becomes 1 when the caller administers the server (the authorization's answer).
  virtual Status isAdministrator(CompRef* ref, CallCtx* ctx, uint8_t* retval) = 0;  // 1
  // "Information", "Counters", "Properties": the categories UseCategory opens.
  virtual Status listCategories(CompRef* ref, CallCtx* ctx, RuxArray** retval) = 0;  // 2
  // A FilteredList (hq/rux_runtime_classes.h) over the statistics items of the component and the
  // runtime in `category` whose names `filter` admits. Callers pass 1 and 0 as `one`, `zero`.
  // An unknown category: HQ_E_RUX_UNKNOWN_CATEGORY.
  virtual Status useCategory(CompRef* ref, CallCtx* ctx, RuxString* category, RuxString* filter,
                             int32_t one, int32_t zero, RuxInterface** retval) = 0;  // 3

 protected:
  ~RuxServerInfoOps() = default;
};

// The server's log: a bounded in-memory appender on the kernel's logger tree, and the levels of
// the tree's loggers.
struct RuxServerLogOps {
  virtual Status clearAppender(CompRef* ref, CallCtx* ctx) = 0;  // 0
  // A RuxServerAppenderView (hq/rux_runtime_classes.h) of the records held now whose logger
  // names `filter` admits.
  virtual Status getAppenderView(CompRef* ref, CallCtx* ctx, RuxString* filter,
                                 RuxInterface** retval) = 0;  // 1
  // The loggers whose own level is set, with that level (RUX_ARRAY_LOG_CONFIG).
  virtual Status getStreamLogCfg(CompRef* ref, CallCtx* ctx, RuxArray** retval) = 0;  // 2
  // Sets each element's logger to its level (an empty level: inherit again). A malformed element
  // (no logger name, an unknown level) refuses the whole call with HQ_E_RUX_LOG_CONFIG and
  // changes nothing.
  virtual Status setStreamLogCfg(CompRef* ref, CallCtx* ctx, RuxArray* logCfg) = 0;  // 3

 protected:
  ~RuxServerLogOps() = default;
};

// The client sessions of the hosting server, when it serves clients of its own (RuxHostedClients);
// a host without such clients refuses both entries with HQ_E_NOT_SUPPORTED.
struct RuxServerSessionsOps {
  // The sessions served now whose owner is `userFilter` (without regard to case; a null or empty
  // filter: every session), index-aligned: their ids (RUX_ARRAY_UUID), owners (RUX_ARRAY_STRING)
  // and the whole seconds since each last sent something (RUX_ARRAY_I32). On failure nothing is
  // stored.
  virtual Status sessionList(CompRef* ref, CallCtx* ctx, RuxString* userFilter,
                             RuxArray** sessionIds, RuxArray** owners,
                             RuxArray** inactiveTimes) = 0;  // 0
  // A reference that stands for the session `sessionId` served now. It offers nothing to
  // administer it by (no SessionAdministration). No such session:
  // HQ_E_CLUSTER_SESSION_NOT_FOUND.
  virtual Status useSession(CompRef* ref, CallCtx* ctx, const RuxUuid* sessionId,
                            RuxInterface** retval) = 0;  // 1

 protected:
  ~RuxServerSessionsOps() = default;
};

struct RuxServerServices {
  RuxServerAdminOps* admin = nullptr;
  RuxServerInfoOps* info = nullptr;
  RuxServerLogOps* log = nullptr;
  RuxServerSessionsOps* sessions = nullptr;
};

// One client a hosting program serves on a connection of its own. Texts UTF-16, not terminated.
struct RuxHostedClient {
  RuxUuid sessionId;  // made when the client came
  const char16_t* user;  // who the client is: its session's owner
  uint32_t userLength;
  const char16_t* host;  // where it connected from
  uint32_t hostLength;
  double enterTime;   // when it came: seconds since 1970-01-01 00:00 UTC
  double lastActive;  // when it last sent something, on the same clock
};

class RuxHostedClientVisitor {
 public:
  // The texts last for the call only.
  virtual void client(const RuxHostedClient& client) = 0;

 protected:
  ~RuxHostedClientVisitor() = default;
};

// The clients a hosting program serves itself rather than as the runtime's remote callers: the
// ones ListClients and ServerSessions show, and the ones a deferred stop waits for.
class RuxHostedClients {
 public:
  // Hands each client served now to `visitor`, in the order they came.
  virtual void visit(RuxHostedClientVisitor* visitor) = 0;
  // The host stops (as RuxServerHost::stop) once no client is left: at once when none is.
  virtual void stopWhenNone() = 0;

 protected:
  ~RuxHostedClients() = default;
};

// What the hosting program lends the generic services (RuxExtension::setServerHost).
class RuxServerHost {
 public:
  // The state word of the hosting server.
  virtual ServerRuntime* serverRuntime() = 0;
  // Asks the hosting program to stop serving, as its own stop signal does. Returns at once; the
  // hosting program's stop lets running calls answer first.
  virtual void stop() = 0;
  // The clients the host serves itself, or null when its clients are the runtime's remote
  // callers (srvhatch).
  virtual RuxHostedClients* hostedClients() { return nullptr; }

 protected:
  ~RuxServerHost() = default;
};

}  // namespace hq

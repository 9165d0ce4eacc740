// The runtime's tables and services, one of each for the process, and how a context is bound to
// a session. A transport binds the contexts of the calls it receives the same way, with a session
// of the caller it authenticated.
#pragma once

#include <atomic>

#include "platform/rux/authorization.h"
#include "platform/rux/call_status.h"
#include "platform/rux/context_ops.h"
#include "platform/rux/metadata/metadata_client.h"
#include "platform/rux/object_ops.h"
#include "platform/rux/serving/served_connections.h"
#include "platform/rux/services/server_admin.h"
#include "platform/rux/services/server_info.h"
#include "platform/rux/services/server_log.h"
#include "platform/rux/services/server_sessions.h"
#include "platform/rux/session_factory.h"
#include "platform/rux/session_settings.h"
#include "platform/rux/statistics_service.h"
#include "hq/rux_server_services.h"

namespace hq::rux {

class Session;

struct Runtime {
  ContextOps contextOps;
  ObjectOps objectOps;
  CallStatusOps callStatus;
  Authorization authorization;
  SessionFactory sessionFactory;
  StatisticsService statistics;
  ServedConnections served;
  // What the hosting program lent the generic server services, or null.
  std::atomic<RuxServerHost*> serverHost{nullptr};
  ServerAdmin serverAdmin{serverHost, served, authorization};
  ServerInfo serverInfo;
  ServerLog serverLog;
  ServerSessions serverSessions{serverAdmin};
  // The metadata server srvhatch named, reached by slot 29 and the sessions' object service.
  MetadataClient metadata;
  // What the sessions report about this host (names, mode word, options).
  SessionSettings sessionSettings;
  // The generic server services every bound context points to.
  RuxServerServices serverServices{&serverAdmin, &serverInfo, &serverLog, &serverSessions};
};

Runtime& runtime();

// Fills `ctx` for calls in `session`. An owning context takes over the caller's use of the
// session (its end releases it); one that does not own it leaves the session's uses alone.
void bindContext(CallCtx* ctx, Session* session, bool ownsSession);

}  // namespace hq::rux

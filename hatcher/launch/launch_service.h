// What the Server Hatcher core relies on of the launching code: the launch service of a server
// definition, its constructors, and the launch call.
#pragma once

#include <cstdint>

#include "hq/host_event.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

class BridgeConversation;
struct ChildRec;
struct HatcherConfig;
struct ServerDef;

// Filled by the caller; everything else zero.
struct LaunchArgs {
  BridgeConversation* conversation;  // the waiting client, or null
  uint16_t port;
  HostEvent* completion;             // the launch-wait event, or null
  const char16_t* host;
  uint32_t hostLength;
};

// The launch service of one ServerDef, made by one of the LaunchServiceCtors.
class LaunchService {
 public:
  virtual Status destroy() = 0;
  // Present only in the grid launch service; the others answer 0.
  virtual uint32_t launchFlags() { return 0; }
  // A connected-back server reported its host address; nothing to do but in the grid service.
  virtual Status childReportsHost(ChildRec*) { return HQ_OK; }

 protected:
  ~LaunchService() = default;
};

// The constructors: standard, message-queue servers, and servers of a grid logical server. Null
// when the service cannot be made (logged by the constructor).
LaunchService* oblsStandardCreate(ServerDef* def, HatcherConfig* config);
LaunchService* oblsMessageQueueCreate(ServerDef* def, HatcherConfig* config);
LaunchService* oblsGridCreate(ServerDef* def, HatcherConfig* config);

// Starts one server process for the service's ServerDef. A non-zero key in the cell is taken
// as the new launched server's key; a zero key gets a new one written back.
Status shtcLaunch(LaunchService* service, const LaunchArgs* args, uint8_t key[16], StatusSink* sink);

}  // namespace hq

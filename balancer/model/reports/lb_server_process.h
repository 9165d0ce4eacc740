// What the reports of a server's processes share: the process UUID as text for their log lines,
// the instance a launched process runs, and the names those lines show.
#pragma once

#include <cstdint>
#include <string>

#include "balancer/model/records/lb_records.h"
#include "runtime/guid/guid_text.h"

namespace hq {

// The 36-unit text of a process UUID, terminated.
struct LbUuidText {
  char16_t units[kGuidTextLength + 1] = {};
};
LbUuidText lbUuidText(const uint8_t uuid[16]);

// A terminated copy of a runtime string (empty for null), for a "%s" of a log line.
std::u16string lbTerminatedText(const RuxString* text);

// The name of the machine the instance's peer runs on, and its length (empty when none).
const char16_t* lbInstanceMachineName(const LbConnInst* instance);
int lbInstanceMachineNameLength(const LbConnInst* instance);

// 1 when the server's logical server launches its servers on the grid.
bool lbServerGridLaunched(const LbServer* server);

// The instance that runs a process of a server without MultiBridge endpoints: its own Bridge
// instance, or on the grid the balanced instance on the machine the grid chose. None found:
// "The server process ... could not be registered with load balancing." is logged and null
// returned.
LbConnInst* lbServerProcessInstance(LbServer* server, const uint8_t uuid[16]);

// Logs "The server process ... could not be registered with load balancing." for the UUID.
void lbServerLogNotRegistered(const LbServer* server, const LbUuidText& uuid);

}  // namespace hq

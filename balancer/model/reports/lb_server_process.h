// What the reports of a server's processes share: the process UUID as text for their log lines
// and the instance a launched process runs (the names those lines show are lb_record_reads.h's).
#pragma once

#include <cstdint>
#include <string>

#include "balancer/model/records/lb_record_reads.h"
#include "balancer/model/records/lb_records.h"
#include "runtime/guid/guid_text.h"

namespace hq {

// The 36-unit text of a process UUID, terminated.
struct LbUuidText {
  char16_t units[kGuidTextLength + 1] = {};
};
LbUuidText lbUuidText(const uint8_t uuid[16]);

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

// The administration of a running instance's server, and what its figures say of its response
// time. A launched server is administered over the connection it registered on with the hatcher
// that launched it, not at its own port, which carries its clients' protocol: an instance of this
// hatcher is reached through the core by its server's key, as that server's hatcher.
#pragma once

#include <string>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

struct RuxInterface;

// The ServerInformation of the instance's server (one use for the caller) into *out.
// HQ_E_INVALID_ARG without out; LB_E_NO_INTERFACE for an instance of another hatcher; otherwise
// the core's answer (HQ_E_NOT_SUPPORTED without the core's entry). A failure is the call's error
// and is logged (LB_MSG_INSTANCE_CONNECT); the instance keeps its connecting mark then.
Status lbalgGetAdminInterface(CallCtx* ctx, LbConnInst* instance, RuxInterface** out);

// What servers' runtimes count of their calls: how many they answered and the seconds those took
// together (of one server, or summed over the processes of one connection).
struct LbCallFigures {
  double calls = 0;
  double seconds = 0;
};

// Adds one server's figures "Rux.Calls" (a count) and "Rux.CallTime" (seconds, a decimal fraction)
// to *figures. False, *figures unchanged, for texts that are not such numbers.
bool lbalgAddCallFigures(const std::u16string& calls, const std::u16string& seconds, LbCallFigures* figures);
// The mean time of a call in milliseconds: 0.0 for no call.
double lbalgMeanCallTime(const LbCallFigures& figures);

// "0x" and eight hexadecimal digits: a status as the logs show it.
std::u16string lbStatusText(Status status);

}  // namespace hq

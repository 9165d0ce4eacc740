// Starting a launched server's process through the launch extension hqels, and the child
// record's entries for that process: terminate, release, process ended, and the exit callback.
#pragma once

#include "hq/hqels.h"
#include "hq/status.h"

namespace hq {

class LaunchService;
class StatusSink;
struct ChildRec;
struct HatcherState;
struct LaunchRequest;
struct LaunchUser;

// Loads hqels into the hatcher's state when it has none; it stays for the hatcher's life.
Status oblsElsLoad(LaunchService* service);
// The process part of the request: option and environment pairs from the child's lists, exit
// callback, command, credential, child id and launch flags.
Status oblsSecurityParms(LaunchService* service, const char16_t* command, ChildRec* child,
                         ProcessStartRequest* start);
// Starts the process and binds it to its child. A failed start takes the child out of the table.
Status oblsStart(LaunchService* service, LaunchRequest* request, StatusSink* sink);
// A start that failed: one SHTC_MSG_LAUNCH_FAILED line at ERROR, naming the definition and the
// user (null: none known); oblsStartFailed, naming the child's user, also
// takes the child out of the table.
void oblsLogLaunchFailed(LaunchService* service, const char16_t* user);
void oblsStartFailed(LaunchService* service, LaunchRequest* request);
// The request names a second identity that is not its user.
bool oblsSecondIdentityDiffers(const LaunchRequest* request);
// A started child joins its definition's load-balancing record (which the caller checked is
// there): the process, then the client's resource text when it has one.
void oblsJoinBalancing(HatcherState* state, const ChildRec* child);
// The request's copy of its child's user (LaunchRequest::user); false when memory ran out.
bool oblsCopyUser(LaunchService* service, LaunchRequest* request, const ChildRec* child);
// Frees the request, its user and its pair arrays to the configuration's pool.
Status oblsFreeParms(LaunchService* service, LaunchRequest* request);

// The child's entries for a process of its own: the launch user's credential and name, and the
// entries below.
void oblsChildProcessEntries(ChildRec* child, const LaunchUser& user);
Status oblsChildTerminate(ChildRec* child);
Status oblsChildReleaseProcess(ChildRec* child);
Status oblsChildEnded(ChildRec* child);
Status oblsProcessExitCallback(ElsProcess* process);

}  // namespace hq

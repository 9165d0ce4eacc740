// Starting the process of a ChildPlan: posix_spawn when the child keeps this process's identity,
// vfork when it takes another one (posix_spawn cannot change the user).
#pragma once

#include <sys/types.h>

#include "platform/extensions/hqels/child_plan.h"

namespace hq {

struct SpawnedChild {
  pid_t pid = -1;
  int pidfd = -1;  // close-on-exec; the caller's
  // The read end of the server's standard output and error (close-on-exec, non-blocking), so that its lines
  // are marked as the server's before they reach srvhatch's; the caller's.
  int errorOutput = -1;
};

// What failed: 0 and the child, or an errno with the step it failed at (the child is gone and
// reaped then, nothing is left running).
struct SpawnFailure {
  int error = 0;
  const char* step = nullptr;
};

SpawnFailure spawnChild(const ChildPlan& plan, SpawnedChild* child);

}  // namespace hq

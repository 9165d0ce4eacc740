// The baseline: hqserver started by posix_spawn with the client socket inherited and named in
// ZEL_SOCKET, nothing of the hatcher in between.
#pragma once

#include <memory>
#include <string>

#include "bench/launch_latency/launch_half.h"

namespace launchbench {

std::unique_ptr<LaunchHalf> makePosixSpawnHalf(const std::string& hqserver);

}  // namespace launchbench

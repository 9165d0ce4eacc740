// The hatcher's plain launch: shtcLaunch through the standard launch service and hqels.
#pragma once

#include <memory>
#include <string>

#include "bench/launch_latency/launch_half.h"

namespace launchbench {

// Null with *error set when the hatcher's launch cannot be set up.
std::unique_ptr<LaunchHalf> makeShtcLaunchHalf(const std::string& hqserver, std::string* error);

}  // namespace launchbench

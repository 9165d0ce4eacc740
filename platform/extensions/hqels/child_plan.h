// What a launched server's process is made of: program, argv, environment and the descriptors it
// inherits, worked out from a ProcessStartRequest before anything is started.
#pragma once

#include <string>
#include <vector>

#include "hq/hqels.h"
#include "hq/identity_service.h"

namespace hq {

struct ChildPlan {
  std::string program;                   // the file executed
  std::vector<std::string> arguments;    // argv
  std::vector<std::string> environment;  // NAME=VALUE, each name once
  // Descriptors of this process the child inherits: descriptors[i] becomes the child's 3 + i.
  std::vector<int> descriptors;
  // The account the child switches to before exec; null: it runs as this process does.
  const LaunchIdentity* identity = nullptr;
};

// The variables of this process's own environment a child may see.
bool childMayInherit(std::string_view name);

// Fills the plan; null on success, else what is wrong with the request (for the message).
// `account` names the user the child runs as (its HOME, USER, LOGNAME and SHELL), or null.
const char* buildChildPlan(const ProcessStartRequest& request, const LaunchIdentity* account,
                           ChildPlan* plan);

}  // namespace hq

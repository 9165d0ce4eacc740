// What a launched server's process is made of: program, argv, environment and the descriptors it
// inherits, worked out from a ProcessStartRequest before anything is started.
#pragma once

#include <string>
#include <string_view>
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

// A child's NAME=VALUE entries, a later name replacing an earlier one in its place.
class ChildEnvironment {
 public:
  void set(const std::string& name, const std::string& value);
  const char* get(std::string_view name) const;  // null when unset
  std::vector<std::string> take() { return std::move(entries_); }

 private:
  std::vector<std::string> entries_;
};

// A name an environment entry can have: not empty, no '='.
bool validVariableName(const std::string& name);
// The allow-listed variables of this process's environment (PATH always, a default if unset).
void inheritAllowed(ChildEnvironment* environment);
// HOME, USER, LOGNAME and SHELL of the account the child runs as; null: none.
void setAccountVariables(const LaunchIdentity* account, ChildEnvironment* environment);

// Fills the plan; null on success, else what is wrong with the request (for the message).
// `account` names the user the child runs as (its HOME, USER, LOGNAME and SHELL), or null.
const char* buildChildPlan(const ProcessStartRequest& request, const LaunchIdentity* account,
                           ChildPlan* plan);

}  // namespace hq

// The request a launch service builds for one start: the child it is for, and what the launch
// extension receives.
#pragma once

#include <cstdint>

#include "hq/hqels.h"

namespace hq {

struct SharedWaiter;

struct LaunchRequest {
  uint64_t childId;
  // Its own copy of the child's user: the ended-servers worker may free the child while the
  // launch still names the user (a server that ends before it connects back).
  char16_t* user;
  const char16_t* secondIdentity;  // the connection's, or null; not owned
  uint8_t completeAtStart;         // the start completes the waiter (queue servers)
  ProcessStartRequest start;       // its pair arrays are the request's; the texts the lists'
  ElsDescriptorEntry extra[1];     // the client socket of a plain launch
  SharedWaiter* handOver;          // the request's use of the hand-over waiter, or null
};

}  // namespace hq

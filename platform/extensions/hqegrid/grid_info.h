// What the grid settings file says of an application server (gridInfoQuery) and whom its user
// map maps a user to (gridUserMap).
#pragma once

#include <cstdint>
#include <string>

#include "hq/hqegrid.h"

namespace hq {

class HostKernel;

// Fills info from the application server's section; the texts are released by freeGridInfo.
Status queryGridInfo(HostKernel* kernel, const char16_t* appServer, uint64_t appServerLength,
                     GridInfo* info, StatusSink* sink);
Status freeGridInfo(GridInfo* info);

// The user's grid user: looked for under `user`, then under `identity` (when given). The four
// answers without a mapping (HQ_E_GRID_817, _81A, _81B, _81C) are answers, not failures: they
// are not posted.
Status mapGridUser(HostKernel* kernel, const char16_t* appServer, uint64_t appServerLength,
                   const char16_t* user, uint64_t userLength, const char16_t* identity,
                   uint64_t identityLength, GridUserMapping** mapping, GridUserMapResult* result,
                   StatusSink* sink);

}  // namespace hq

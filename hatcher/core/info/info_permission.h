// Who may see or administer a server when the Server Hatcher's access security is on: the owner
// of a launched server's process, an administrator of the Server Hatcher, or a caller the
// runtime grants a permission on the server's metadata object ("KvtOBJ:ServerComponent/" and the
// definition's id). Each decision is logged at DEBUG on the hatcher's logger ("Permission
// granted: ...", "Permission denied: ...").
#pragma once

#include "hq/status.h"

namespace hq {

class InfoCall;
struct ChildRec;
struct ServerDef;

// A launched server in a list: the administrator first, then the owner; a server of another
// configuration generation, or without a definition id, is left out without a log line; then
// the administer permission. The caller holds the configuration lock. A nonzero status is the
// runtime's failure (the call fails with it); otherwise *granted says.
Status shtcInfoMayListLaunched(InfoCall& call, const ChildRec* child, bool* granted);

// The launched server GetSpawnedServer hands out: the owner first, then the administrator, then
// (with the configuration lock taken shared without waiting for this step only) the current
// generation, the definition id and the administer permission.
Status shtcInfoMayAdminister(InfoCall& call, const ChildRec* child, bool* granted);

// A definition in ListDefinedServers: the administrator, else the read-metadata permission on a
// definition that has an id. The caller holds the configuration lock.
Status shtcInfoMayReadDefinition(InfoCall& call, const ServerDef* def, bool* granted);

}  // namespace hq

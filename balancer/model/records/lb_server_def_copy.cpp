// A server's copy of the leading part of its server definition. The copy owns every text it holds
// (id, name and SVID are duplicated into the pool), so its release frees them all.
#include "balancer/model/records/lb_construction.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "runtime/textutil/text_search.h"

namespace hq {

namespace {

// Fills the plain fields first and then the texts, stopping at the first text that cannot be
// duplicated. The copy is then partly filled, and the caller releases it.
Status copyDefinition(MemPool* pool, const ServerDef* def, LbServerDefCopy* copy) {
  copy->logicalServer = def->logicalServer;
  copy->usageVersion = static_cast<uint32_t>(def->usageVersion);
  copy->valid = def->defined;
  copy->perClientLaunch = def->singleClient;
  if (lbPoolTextCopy(pool, def->id, def->idLength, &copy->id) != HQ_OK) return HQ_E_NOMEM;
  // Name and SVID may be absent: a null source is skipped and does not fail the copy.
  if (def->name && lbPoolTextCopy(pool, def->name, def->nameLength, &copy->name) != HQ_OK) return HQ_E_NOMEM;
  if (def->svid && lbPoolTextCopy(pool, def->svid, def->svidLength, &copy->svid) != HQ_OK) return HQ_E_NOMEM;
  return HQ_OK;
}

}  // namespace

Status lbServerDefCopyCreate(LbProcessor* processor, LbServer* server, const char16_t* id,
                             uint64_t idLength, LbServerDefCopy** out) {
  *out = nullptr;
  MemPool* pool = processor->pool;
  LogicalServerDef* logicalServer = server->cluster->definition;
  ServerDef* found = nullptr;
  uint8_t launchMode = 0;
  // Siblings passed before a match lend their launch mode, and the first non-zero one is kept.
  // With no match and modes 0, 1, 0, the new server gets 1.
  for (int32_t i = 0; logicalServer && i < logicalServer->serverCount && !found; ++i) {
    ServerDef* def = logicalServer->servers[i];
    if (!def) continue;
    if (hqStrEqual16(def->id, def->idLength, id, idLength)) found = def;
    else if (!launchMode) launchMode = def->singleClient;
  }
  auto* copy = lbPoolNew<LbServerDefCopy>(pool);
  if (!copy) return HQ_E_NOMEM;
  // Set before the texts are copied, since lbServerDefCopyFree reaches the pool through the
  // server.
  copy->server = server;
  Status status;
  if (found) {
    status = copyDefinition(pool, found, copy);
    found->lbServer = server;
    server->defined = 1;
  } else {
    // No definition carries this id, so the copy takes the given id and the cluster's logical
    // server, which may be null.
    copy->logicalServer = logicalServer;
    copy->valid = 1;
    copy->perClientLaunch = launchMode;
    status = lbPoolTextCopy(pool, id, idLength, &copy->id);
  }
  if (status != HQ_OK) {
    lbServerDefCopyFree(copy);
    return HQ_E_NOMEM;
  }
  *out = copy;
  return HQ_OK;
}

// Needs the server and its processor still alive, so lbServerDestroy calls it before it deletes
// the server.
void lbServerDefCopyFree(LbServerDefCopy* copy) {
  if (!copy) return;
  MemPool* pool = copy->server->processor->pool;
  lbPoolTextFree(pool, &copy->id);
  lbPoolTextFree(pool, &copy->name);
  lbPoolTextFree(pool, &copy->svid);
  lbPoolDelete(pool, copy);
}

}  // namespace hq

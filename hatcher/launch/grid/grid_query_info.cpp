// The grid information of a grid service's application server: for the client of an own-kind
// definition, its user mapped to a grid user first (with the identity name the runtime's identity
// service gives the client's identity text), then gridInfoQuery.
#include <new>
#include <string>

#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/grid/obls_grid.h"
#include "hq/rux_identity.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/rux/session_bind.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr char16_t kGetIdentityInfo[] = u"GetIdentityInfo";
constexpr char16_t kIdentityName[] = u"IdentityName";

bool noMapping(Status status) {
  return status == HQ_E_GRID_817 || status == HQ_E_GRID_81A || status == HQ_E_GRID_81B ||
         status == HQ_E_GRID_81C;
}

Status newText(CallCtx* ctx, const char16_t* text, uint32_t length, RuxString** out) {
  Status status = hqRuxNewString(ctx, length, out);
  if (status == HQ_OK) std::char_traits<char16_t>::copy((*out)->text(), text, length);
  return status;
}

// What one resolution holds through the runtime, given back in every case.
struct IdentityCall {
  CallCtx* ctx;
  RuxIdentityService* service = nullptr;
  RuxString* method = nullptr;
  RuxString* text = nullptr;
  RuxIdentityRef* ref = nullptr;
  RuxArray* args = nullptr;
  RuxNameValueTable* table = nullptr;

  ~IdentityCall() {
    for (RuxString* string : {method, text})
      if (string) hqRuxFreeString(ctx, string);
    if (args) hqRuxFreeArray(ctx, RUX_ARRAY_STRING, args);
    if (service) {
      if (ref) service->freeReference(ctx, ref);
      if (table) service->freeTable(ctx, table);
      service->release(ctx, 0);
    }
  }
};

// The value of the table's first "IdentityName" row (any case), copied into the pool; null
// without such a row.
Status takeIdentityName(const RuxNameValueTable* table, MemPool* pool, char16_t** out) {
  for (uint64_t row = 0; table && row < table->rows; ++row) {
    const RuxString* name = table->name(row);
    if (!name || !hqStrEqualNoCase16(name->text(), name->units(), kIdentityName, textLength(kIdentityName)))
      continue;
    const RuxString* value = table->value(row);
    *out = poolTextCopy(pool, value ? value->text() : u"", value ? value->units() : 0);
    return *out ? HQ_OK : HQ_E_NOMEM;
  }
  return HQ_OK;
}

Status callIdentityService(IdentityCall& call, const char16_t* identity, uint32_t length,
                           HatcherState* state, char16_t** name) {
  CallCtx* ctx = call.ctx;
  Status status = ctx->ctxOps->identityService(ctx, &kRuxIdentityServiceIid, &call.service);
  if (status == HQ_OK) status = newText(ctx, kGetIdentityInfo, textLength(kGetIdentityInfo), &call.method);
  if (status == HQ_OK) status = newText(ctx, identity, length, &call.text);
  if (status == HQ_OK && (status = call.service->resolve(ctx, call.text, &call.ref)) != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NO_TASK);
    return status;
  }
  if (status == HQ_OK) status = hqRuxNewArray(ctx, RUX_ARRAY_STRING, 0, &call.args);
  if (status == HQ_OK) status = call.service->invoke(ctx, call.method, call.ref, call.args, &call.table);
  if (status == HQ_OK) status = takeIdentityName(call.table, state->pool, name);
  if (status != HQ_OK) HQ_LOG_MSG(state->logger, LOG_ERROR, status);
  return status;
}

// The identity name of the client's identity text through the runtime's identity service, in
// the hatcher's pool; null when the service's table names none.
Status resolveIdentityName(GridLaunchService* service, const char16_t* identity, uint32_t length,
                           char16_t** name) {
  HatcherState* state = service->configuration()->hatcher;
  *name = nullptr;
  alignas(CallCtx) unsigned char storage[HQ_CALL_CTX_SIZE];
  auto* ctx = new (storage) CallCtx{};
  RuxFactoryCell cell;
  cell.factory = state->sessionFactory;
  cell.pool = service->configuration()->pool;
  Status status = hqRuxSessionBind(ctx, HQ_CALL_CTX_SIZE, &cell);
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return status;
  }
  {
    IdentityCall call{ctx};
    status = callIdentityService(call, identity, length, state, name);
  }
  hqRuxCtxEnd(ctx);
  return status;
}

}  // namespace

Status oblsGridQueryInfo(GridLaunchService* service, LaunchClient* client, GridInfo* info) {
  HatcherState* state = service->configuration()->hatcher;
  GridExtension* grid = service->grid();
  uint32_t userLength = 0;
  // Only an own-kind definition's client is mapped to a grid user. Its user text is its
  // authenticated identity, which is also the identity text resolved.
  const char16_t* user = client && service->definition()->ownKind ? client->user(&userLength) : nullptr;
  char16_t* identityName = nullptr;
  GridUserMapping* mapping = nullptr;
  GridUserMapResult mapped{};
  const char16_t* identity = nullptr;
  uint64_t identityLength = 0;
  if (user && userLength) {
    Status status = resolveIdentityName(service, user, userLength, &identityName);
    if (status != HQ_OK) return status;
    status = grid->gridUserMap(0, service->appServerName(), service->appServerNameLength(), user, userLength,
                               identityName, identityName ? textLength(identityName) : 0, 0, &mapping,
                               &mapped, state->sink);
    if (status == HQ_OK && mapped.mappedUser) {
      identity = mapped.mappedUser;
      identityLength = textLength(identity);
    } else if (status != HQ_OK && !noMapping(status)) {
      if (mapping) grid->gridUserMapFree(mapping);
      poolRelease(state->pool, identityName);
      return status;
    }
  }
  *info = GridInfo{};
  Status status = grid->gridInfoQuery(service->appServerName(), service->appServerNameLength(), identity,
                                      identityLength, 0, info, state->sink);
  if (mapping) grid->gridUserMapFree(mapping);
  poolRelease(state->pool, identityName);
  return status;
}

}  // namespace hq

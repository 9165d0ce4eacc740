/*
 * Carries out the operations a stub calls through its context, by checking the pointers it needs
 * and handing the work to the runtime's memory, metadata, identity and binding functions. Unnamed
 * parameters are accepted and ignored. Problems are reported as a status, and strings, arrays and
 * interfaces come back through output pointers.
 */
#include "platform/rux/context_ops.h"

#include "platform/rux/metadata/relayed_metadata.h"
#include "platform/rux/runtime_memory.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/serving/uri_bind.h"
#include "platform/rux/services/account_identity.h"

namespace hq::rux {

// The session link and the flags stay: the caller releases the session next, unless the flags
// say the context does not own it.
void ContextOps::closeCtx(CallCtx* ctx, RuxCtxOps*) {
  RuxSession* session = ctx->session;
  // Saved before the reset below overwrites the context; of the flags, just the ownership bit
  // survives.
  uint32_t flags = ctx->flags & HQ_CTX_SESSION_NOT_OWNED;
  *ctx = CallCtx{};
  ctx->session = session;
  ctx->flags = flags;
}

Status ContextOps::newString(CallCtx*, uint32_t, uint32_t units, RuxString** out) {
  if (!out) return HQ_E_INVALID_ARG;
  return makeString(units, out);
}

// The rux:: prefix is needed: inside the class the bare name would find this member and not the
// free function.
void ContextOps::freeString(CallCtx*, uint32_t, RuxString* string) { rux::freeString(string); }

void ContextOps::freeArray(CallCtx*, uint32_t, uint32_t withElements, uint32_t, uint32_t,
                           RuxArray* array) {
  rux::freeArray(array, withElements != 0);
}

Status ContextOps::newArray(CallCtx*, uint32_t, uint32_t type, uint32_t, uint64_t count,
                            RuxArray** out) {
  if (!out) return HQ_E_INVALID_ARG;
  return makeArray(type, count, out);
}

Status ContextOps::resizeArray(CallCtx*, uint32_t, uint32_t type, uint32_t, uint64_t count,
                               RuxArray** array) {
  if (!array || !*array) return HQ_E_INVALID_ARG;
  return rux::resizeArray(type, count, *array);
}

Status ContextOps::queryInterfaceOut(CompRef* ref, CallCtx* ctx, const RuxUuid* iid,
                                     RuxInterface** out) {
  if (!ref || !ref->classObject || !iid || !out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  return ref->classObject->queryInterface(ref, ctx, iid, out);
}

Status ContextOps::metadataInterface(CallCtx*, const RuxUuid* iid, RuxMetadataInterface** out,
                                     uint32_t) {
  return runtime().metadata.interfaceFor(iid, out);
}

Status ContextOps::relayedMetadataInterface(CallCtx*, RuxInterface* relay, RuxMetadataInterface** out) {
  return rux::relayedMetadataInterface(relay, out);
}

Status ContextOps::identityService(CallCtx*, const RuxUuid* iid, RuxIdentityService** out) {
  if (!iid || !out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  // One interface id is served here; for another the output has already been set to null.
  if (!(*iid == kRuxIdentityServiceIid)) return HQ_E_RUX_NO_INTERFACE;
  *out = accountIdentityService();
  return HQ_OK;
}

Status ContextOps::bindUri(CallCtx* ctx, const char16_t* uri, uint32_t uriLength,
                           const char16_t* credentials, uint32_t credentialsLength,
                           const RuxBindOptions* options, RuxRemoteInterface** out) {
  // Cleared before the other arguments are checked, so a refused call also leaves null. A null
  // text is accepted with length 0, as an empty text, and refused with any other length.
  if (out) *out = nullptr;
  if (!out || (!uri && uriLength) || (!credentials && credentialsLength)) return HQ_E_INVALID_ARG;
  return bindRemoteUri(ctx, {uri, uriLength}, {credentials, credentialsLength}, options, out);
}

}  // namespace hq::rux

// The context table: closing a context, runtime strings and arrays, interfaces for out
// parameters, and remote objects bound by URI.
#pragma once

#include "hq/rux.h"

namespace hq::rux {

// Declares the operations that callers reach through a call context's table. The class declares no
// data members, so an operation works from its arguments and state held elsewhere. Most results
// come back through an out pointer beside a Status; closing and freeing return nothing, so a
// caller learns of no failure there.
class ContextOps final : public RuxCtxOps {
 public:
  void closeCtx(CallCtx* ctx, RuxCtxOps* table) override;
  Status newString(CallCtx* ctx, uint32_t mode, uint32_t units, RuxString** out) override;
  // The metadata interface passes mode 1 both when it makes a string and when it frees it.
  void freeString(CallCtx* ctx, uint32_t mode, RuxString* string) override;
  void freeArray(CallCtx* ctx, uint32_t mode, uint32_t withElements, uint32_t type,
                 uint32_t reserved, RuxArray* array) override;
  Status newArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved, uint64_t count,
                  RuxArray** out) override;
  // Takes the address of the caller's pointer, so the array may come back at another place.
  Status resizeArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved,
                     uint64_t count, RuxArray** array) override;
  Status queryInterfaceOut(CompRef* ref, CallCtx* ctx, const RuxUuid* iid,
                           RuxInterface** out) override;
  Status metadataInterface(CallCtx* ctx, const RuxUuid* iid, RuxMetadataInterface** out,
                           uint32_t reserved) override;
  Status relayedMetadataInterface(CallCtx* ctx, RuxInterface* relay, RuxMetadataInterface** out) override;
  Status identityService(CallCtx* ctx, const RuxUuid* iid, RuxIdentityService** out) override;
  Status bindUri(CallCtx* ctx, const char16_t* uri, uint32_t uriLength,
                 const char16_t* credentials, uint32_t credentialsLength,
                 const RuxBindOptions* options, RuxRemoteInterface** out) override;
};

}  // namespace hq::rux

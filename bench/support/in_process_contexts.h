// Call contexts of the runtime's test support whose metadata interface is one given in-process,
// so that a bench times a load against the metadata server's query engine without a connection.
// Strings, arrays, the session (its repository) and the call status are the test support's.
#pragma once

#include <string>

#include "hq/rux.h"
#include "hq/rux_metadata.h"
#include "runtime/testsupport/recording_metadata.h"

namespace hq::bench {

class InProcessContexts final : public RuxSessionFactory {
 public:
  InProcessContexts(RuxMetadataInterface& metadata, std::u16string repository)
      : ops_(metadata), contexts_(objects_, std::move(repository)) {}

  Status bind(CallCtx* storage, uint64_t size, RuxFactoryCell* cell) override {
    Status status = contexts_.bind(storage, size, cell);
    if (status != HQ_OK) return status;
    ops_.inner = storage->ctxOps;
    storage->ctxOps = &ops_;
    return HQ_OK;
  }

 private:
  // The test support's context table, except for the metadata interface.
  struct Ops final : RuxCtxOps {
    explicit Ops(RuxMetadataInterface& metadata) : metadata(metadata) {}
    void closeCtx(CallCtx* ctx, RuxCtxOps*) override { inner->closeCtx(ctx, inner); }
    Status newString(CallCtx* ctx, uint32_t mode, uint32_t units, RuxString** out) override {
      return inner->newString(ctx, mode, units, out);
    }
    void freeString(CallCtx* ctx, uint32_t mode, RuxString* string) override {
      inner->freeString(ctx, mode, string);
    }
    void freeArray(CallCtx* ctx, uint32_t mode, uint32_t with, uint32_t type, uint32_t reserved,
                   RuxArray* array) override {
      inner->freeArray(ctx, mode, with, type, reserved, array);
    }
    Status newArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved, uint64_t count,
                    RuxArray** out) override {
      return inner->newArray(ctx, mode, type, reserved, count, out);
    }
    Status resizeArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved, uint64_t count,
                       RuxArray** array) override {
      return inner->resizeArray(ctx, mode, type, reserved, count, array);
    }
    Status queryInterfaceOut(CompRef* ref, CallCtx* ctx, const RuxUuid* iid, RuxInterface** out) override {
      return inner->queryInterfaceOut(ref, ctx, iid, out);
    }
    Status metadataInterface(CallCtx*, const RuxUuid*, RuxMetadataInterface** out, uint32_t) override {
      *out = &metadata;
      return HQ_OK;
    }
    RuxMetadataInterface& metadata;
    RuxCtxOps* inner = nullptr;
  };

  Ops ops_;
  testing::RecordingMetadata objects_;  // the sessions' object service, never read by a load
  testing::RecordingMetadataContexts contexts_;
};

}  // namespace hq::bench

/*
 * Enters a class in its runtime type library, finds that library and keeps the class's entry from
 * it. The output is emptied first and filled only after the library is found, so each early return
 * leaves it empty. All runtime calls go through the context that the local BoundCallCtx bound for
 * this load.
 */
#include "runtime/classbind/class_metadata.h"

#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The precision of "%.*hs" must be an int, and it bounds the read, as a string_view need not end
// in a NUL.
int units(std::string_view text) { return static_cast<int>(text.size()); }

void logFound(Logger* classApp, const RuxClassDesc& cls, const RuxClassDesc& info) {
  HQ_LOG_TEXT(classApp, LOG_DEBUG,
              "Rux load component metadata - %.*hs: majorVersion=%d, minorVersion=%d, "
              "majorUUID=%.*hs, minorUUID=%.*hs",
              units(cls.name), cls.name.data(), info.majorVersion, info.minorVersion,
              units(info.majorUuid), info.majorUuid.data(), units(info.minorUuid),
              info.minorUuid.data());
}

}  // namespace

Status ruxClassMetadataLoad(const RuxClassDesc& cls, Logger* classApp, RuxFactoryCell* contexts,
                            RuxClassMetadata* out) {
  *out = {};
  BoundCallCtx bound(contexts);
  if (Status status = bound.status()) return status;
  CallCtx* ctx = bound.get();
  // A runtime that keeps no type libraries refuses the entry; its lookup below says so, and
  // that is what ends the load.
  (void)ctx->objOps->addTypeLibClass(ctx, &cls);
  const RuxTypeLib* library = nullptr;
  if (Status status = ctx->objOps->findTypeLib(ctx, &cls.typeLibrary, &library)) return status;
  out->library = library;
  out->info = library->findClass(cls.clsid);
  if (out->info) logFound(classApp, cls, *out->info);
  return HQ_OK;
}

}  // namespace hq

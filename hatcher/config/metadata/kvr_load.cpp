// The metadata configuration source: the Server Hatcher's own server component, found by its
// configured name or by the names of this machine, with everything its definitions refer to,
// read into the pending definition set.
#include <new>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

Status keep(CallCtx* ctx, std::u16string_view text, RuxString** out) {
  if (hqRuxNewString(ctx, uint32_t(text.size()), out) != HQ_OK || !*out) {
    *out = nullptr;
    return HQ_E_NOMEM;
  }
  std::copy(text.begin(), text.end(), (*out)->text());
  return HQ_OK;
}

// The repository the caller's session reads, the type and the namespace, kept for every later
// query of this configuration.
Status keepStrings(HatcherConfig* config, CallCtx* caller, CallCtx* ctx) {
  RuxSession* session = caller && caller->session ? caller->session : ctx->session;
  uint32_t length = 0;
  const char16_t* repository = session ? session->repositoryId(&length) : nullptr;
  std::u16string_view id(repository ? repository : u"", repository ? length : 0);
  if (keep(ctx, id, &config->metadataRepository) != HQ_OK ||
      keep(ctx, u"ServerComponent", &config->metadataType) != HQ_OK ||
      keep(ctx, u"Zel", &config->metadataNamespace) != HQ_OK) {
    HQ_LOG_MSG(config->hatcher->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  return HQ_OK;
}

// Every name the by-host search carries.
Status checkHostNames(HatcherState* state) {
  for (uint32_t i = 0; i < state->hostNameCount; ++i)
    if (Status status = shtcMetadataNameCheck(
            state, std::u16string_view(state->hostNames[i], size_t(state->hostNameLengths[i]))))
      return status;
  if (!state->dnsName) return HQ_OK;
  return shtcMetadataNameCheck(state, std::u16string_view(state->dnsName, size_t(state->dnsNameLength)));
}

class Load {
 public:
  Load(HatcherConfig* config, CallCtx* ctx) : config_(config), state_(config->hatcher), ctx_(ctx) {}

  Status run(CallCtx* caller) {
    RuxMetadataInterface* iface = nullptr;
    if (ctx_->ctxOps->metadataInterface(ctx_, &kRuxMetadataIid, &iface, 0) != HQ_OK || !iface)
      return fail(SHTC_E_KVR_QUERY_FAILED);
    Status status = keepStrings(config_, caller, ctx_);
    if (status == HQ_OK) status = query();
    iface->release(ctx_, 0);
    return status;
  }

 private:
  Status fail(Status status) {
    HQ_LOG_MSG(state_->logger, LOG_ERROR, status);
    return status;
  }

  // By name once; by host in the machine-group form, then once more in the associated-machine
  // form when the first found nothing.
  Status query() {
    bool byName = state_->hatcherName && state_->hatcherNameLength > 0;
    std::u16string_view name(state_->hatcherName, byName ? size_t(state_->hatcherNameLength) : 0);
    Status status = byName ? shtcMetadataNameCheck(state_, name) : checkHostNames(state_);
    if (status != HQ_OK) return status;
    for (int form = 1;; ++form) {
      std::u16string options = byName ? shtcKvrOptionsByName(name) : shtcKvrOptionsByHost(*state_, form);
      bool last = byName || form == 2;
      if (queryOnce(options, last, &status)) return status;
    }
  }

  // True when the query decided the load's result (in *status).
  bool queryOnce(const std::u16string& options, bool last, Status* status) {
    MetadataQuery query;
    query.ctx = ctx_;
    query.config = config_;
    query.pool = state_->pool;
    query.options = options;
    MetadataQueryResult result = shtcMetadataQueryRun(query);
    switch (result.step) {
      case MetadataQueryResult::kInterface:
        *status = fail(SHTC_E_KVR_QUERY_FAILED);
        return true;
      case MetadataQueryResult::kStrings:
        *status = fail(HQ_E_NOMEM);
        return true;
      case MetadataQueryResult::kCall:
      case MetadataQueryResult::kReturnCode:
      case MetadataQueryResult::kReader:
        *status = shtcMetadataQueryCallFailure(state_, ctx_, result);
        return true;
      case MetadataQueryResult::kDone:
        if (result.groupCount >= 1) {
          *status = store(result);
          return true;
        }
        break;
      case MetadataQueryResult::kRead:
        break;
    }
    if (result.set) hqTypedOptionSetFree(state_->pool, result.set);
    if (!last) return false;
    // The reader posted what it refused, with its details; only "nothing found" is posted here
    // (the reader's other statuses name what they refuse and cannot be posted without it).
    if (result.status == HQ_E_METADATA_NOT_FOUND) hqSinkPostMsg(ctx_->sink, HQ_SEV_ERROR, result.status);
    *status = fail(result.status == HQ_E_METADATA_NOT_FOUND ? SHTC_E_KVR_SOURCE_NOT_FOUND : SHTC_E_KVR_SOURCE);
    return true;
  }

  Status store(const MetadataQueryResult& result) {
    RuxString* repository = config_->metadataRepository;
    config_->lbStart.repositoryId = repository->text();
    config_->lbStart.repositoryIdLength = repository->units();
    state_->pendingDefinitions = result.set;
    state_->pendingDefinitionCount = result.groupCount;
    return HQ_OK;
  }

  HatcherConfig* config_;
  HatcherState* state_;
  CallCtx* ctx_;
};

}  // namespace

Status shtcKvrLoad(HatcherConfig* config, CallCtx* caller) {
  alignas(CallCtx) unsigned char storage[HQ_CALL_CTX_SIZE];
  CallCtx* ctx = new (storage) CallCtx{};
  RuxFactoryCell cell = shtcMetadataFactoryCell(config);
  if (Status status = hqRuxSessionBind(ctx, HQ_CALL_CTX_SIZE, &cell)) {
    HQ_LOG_MSG(config->hatcher->logger, LOG_ERROR, status);
    return status;
  }
  Status status = Load(config, ctx).run(caller);
  hqRuxCtxEnd(ctx);
  return status;
}

void shtcKvrRelease(HatcherConfig* config) {
  RuxString* kept[] = {config->metadataRepository, config->metadataType, config->metadataNamespace};
  if (!kept[0] && !kept[1] && !kept[2]) return;
  alignas(CallCtx) unsigned char storage[HQ_CALL_CTX_SIZE];
  CallCtx* ctx = new (storage) CallCtx{};
  RuxFactoryCell cell = shtcMetadataFactoryCell(config);
  if (hqRuxSessionBind(ctx, HQ_CALL_CTX_SIZE, &cell) != HQ_OK) return;
  for (RuxString* text : kept)
    if (text) hqRuxFreeString(ctx, text);
  hqRuxCtxEnd(ctx);
  config->metadataRepository = config->metadataType = config->metadataNamespace = nullptr;
  config->lbStart.repositoryId = nullptr;
  config->lbStart.repositoryIdLength = 0;
}

}  // namespace hq

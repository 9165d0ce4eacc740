// The logical-server query: a logical server whose servers are launched on the grid may have
// more server components in the metadata than the configuration brought in. They are asked for
// and become further definitions of the logical server, reached through its first server's port
// and without listeners of their own.
#include <new>
#include <string>

#include "hatcher/config/build/server_def_parse.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/server_def.h"
#include "hatcher/config/server_def_logical_server.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

constexpr uint32_t kServerKind = 18;
constexpr uint32_t kNameId = 4;
constexpr uint32_t kLogicalServerRefId = 36;

const TypedOption* nameOption(const TypedOptionGroup* group) {
  for (int32_t i = 0; i < group->entryCount; ++i)
    if (group->entries[i] && group->entries[i]->id == kNameId) return group->entries[i];
  return nullptr;
}

Status checkIds(HatcherState* state, const LogicalServerDef& logicalServer) {
  Status status = shtcMetadataNameCheck(
      state, std::u16string_view(logicalServer.id, size_t(logicalServer.idLength)));
  for (int32_t i = 0; status == HQ_OK && i < logicalServer.serverCount; ++i) {
    const ServerDef* server = logicalServer.servers[i];
    status = shtcMetadataNameCheck(state, std::u16string_view(server->id, size_t(server->idLength)));
  }
  return status;
}

class Query {
 public:
  Query(HatcherConfig* config, LogicalServerDef* logicalServer, CallCtx* ctx)
      : config_(config), state_(config->hatcher), ls_(logicalServer), ctx_(ctx) {}

  Status run() {
    if (Status status = checkIds(state_, *ls_)) return status;
    std::u16string options = shtcLogicalServerOptions(
        std::u16string_view(ls_->id, size_t(ls_->idLength)), shtcLogicalServerExclusion(*ls_));
    MetadataQuery query;
    query.ctx = ctx_;
    query.config = config_;
    query.type = u"LogicalServer";
    query.options = options;
    query.readerFlags = 1;
    MetadataQueryResult result = shtcMetadataQueryRun(query);
    Status status = failure(result);
    if (result.step == MetadataQueryResult::kDone) status = parse(result.set);
    if (result.set) hqTypedOptionSetFree(config_->pool, result.set);
    return status;
  }

 private:
  Status log(Status status) {
    HQ_LOG_MSG(state_->logger, LOG_ERROR, status);
    return status;
  }
  // A failure the runtime is told of too: the context's result and its call-status answer.
  Status failCall(Status status) {
    ctx_->resultCode = status;
    if (ctx_->callStatus) ctx_->callStatus->failCallStatus(ctx_, status);
    return log(status);
  }

  Status failure(const MetadataQueryResult& result) {
    switch (result.step) {
      case MetadataQueryResult::kInterface:
      case MetadataQueryResult::kStrings:
        return failCall(result.status);
      case MetadataQueryResult::kCall:
      case MetadataQueryResult::kReturnCode:
      case MetadataQueryResult::kReader:
        return shtcMetadataQueryCallFailure(state_, ctx_, result);
      case MetadataQueryResult::kRead:
        // The reader posted what it refused with its details; its statuses carry arguments, so
        // any other than "nothing found" is logged as an answer that cannot be read.
        if (result.status == HQ_E_METADATA_NOT_FOUND) return log(result.status);
        HQ_LOG_MSG(state_->logger, LOG_ERROR, SHTC_E_KVR_SOURCE);
        return result.status;
      case MetadataQueryResult::kDone:
        break;
    }
    return HQ_OK;
  }

  // Each server component of the answer not known yet becomes a definition on the first
  // server's port, sharing its load-balancing member; one without a name ends the query.
  Status parse(TypedOptionGroup** set) {
    ServerDef* first = ls_->servers[0];
    for (TypedOptionGroup** group = set; group && *group; ++group) {
      if ((*group)->id != kServerKind) continue;
      const TypedOption* name = nameOption(*group);
      if (!name) return log(HQ_E_INVALID_ARG);
      ServerDef* def = nullptr;
      Status status = shtcServerDefParse(config_, first->listenPort, *group, name,
                                         SHTC_NO_LOCALE_INDEX, &def, 0, 1, ctx_->sink);
      if (status != HQ_OK) return status;
      if (!def) continue;
      if ((status = join(def)) != HQ_OK) return status;
      if (def) def->lbServer = first->lbServer;
    }
    return HQ_OK;
  }

  // The answer's server components need not name their logical server themselves (the logical
  // server's listing of them is what brought them): one the parse left without a logical server
  // joins the one asked for, as its reference would have made it. A definition it refuses is
  // given up (*def becomes null).
  Status join(ServerDef*& def) {
    if (def->logicalServer) return HQ_OK;
    TypedValue id{};
    id.kind = HQ_TV_STRING;
    id.text = ls_->id;
    id.textLength = ls_->idLength;
    TypedValue* values[] = {&id};
    TypedOption reference{};
    reference.id = kLogicalServerRefId;
    reference.valueCount = 1;
    reference.values = values;
    uint8_t ok = 1;
    Status status = shtcServerDefLogicalServer(config_, def, &reference, 0, &ok, ctx_->sink);
    if (status == HQ_OK && ok) return HQ_OK;
    def->destroy(def);
    def = nullptr;
    return status;
  }

  HatcherConfig* config_;
  HatcherState* state_;
  LogicalServerDef* ls_;
  CallCtx* ctx_;
};

}  // namespace

Status shtcLogicalServerQuery(HatcherConfig* config, LogicalServerDef* logicalServer) {
  if (logicalServer->serverCount == 0) return HQ_OK;
  alignas(CallCtx) unsigned char storage[HQ_CALL_CTX_SIZE];
  CallCtx* ctx = new (storage) CallCtx{};
  RuxFactoryCell cell = shtcMetadataFactoryCell(config);
  if (Status status = hqRuxSessionBind(ctx, HQ_CALL_CTX_SIZE, &cell)) {
    HQ_LOG_MSG(config->hatcher->logger, LOG_ERROR, status);
    return status;
  }
  Status status = Query(config, logicalServer, ctx).run();
  hqRuxCtxEnd(ctx);
  return status;
}

void shtcGridLogicalServersQuery(HatcherConfig* config) {
  // By index: the parse may add logical servers to the array while it is walked.
  for (int32_t i = 0; i < config->logicalServerCount; ++i) {
    LogicalServerDef* ls = config->logicalServers[i];
    if (!ls->gridLaunch || shtcLogicalServerQuery(config, ls) == HQ_OK) continue;
    ls->usable = 0;
    HQ_LOG_TEXT(config->hatcher->logger, LOG_DEBUG,
                "The cluster %.*s (%.*s) is configured to use grid launching services, but an "
                "error exists in the configuration.",
                int(ls->nameLength), ls->name ? ls->name : u"", int(ls->idLength), ls->id);
  }
}

}  // namespace hq

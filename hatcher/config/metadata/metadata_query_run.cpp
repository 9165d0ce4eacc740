// One metadata query on a call context: the metadata interface, the texts as runtime strings, the
// call, and the answer read by hqeomres. Everything it made is gone when it returns, except the
// set it hands back.
#include <algorithm>
#include <atomic>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqeomres.h"
#include "runtime/frame/log.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

// Makes one metadata call and gives its outcome as a step plus a status. Both query entry points
// go through callOnce, which gets the interface, builds the texts and makes the call, while a Held
// on the caller's stack owns whatever was acquired. One entry point copies the raw answer text,
// the other passes it to a reader module cached in the shared state. A caller checks the step
// first, and can then have a failure logged and turned into a status.
constexpr char16_t kReaderName[] = u"hqeomres";

Status newText(CallCtx* ctx, std::u16string_view text, RuxString** out) {
  *out = nullptr;
  // Any non-zero status is a failure. A call that succeeds but leaves no string is reported as out
  // of memory, so callers need no null check of their own.
  if (Status status = hqRuxNewString(ctx, uint32_t(text.size()), out)) return status;
  if (!*out) return HQ_E_NOMEM;
  std::copy(text.begin(), text.end(), (*out)->text());
  return HQ_OK;
}

// The state keeps the reader for every later query; two queries that load it at once keep one.
HqEomres* reader(HatcherState* state) {
  // The field itself is a plain pointer, so concurrent access to it has to go through an
  // atomic_ref as here.
  std::atomic_ref<ExtModuleHeader*> kept(state->metadataResults);
  if (ExtModuleHeader* held = kept.load()) return static_cast<HqEomres*>(held);
  ExtModuleHeader* loaded = state->kernel->hqExtLoad(kReaderName, 8, state->sink);
  if (!loaded) return nullptr;
  ExtModuleHeader* expected = nullptr;
  // The exchange succeeds only while the field is still null. The loser finds the winner's module
  // in expected, releases its own and uses the kept one.
  if (!kept.compare_exchange_strong(expected, loaded)) {
    loaded->release();
    return static_cast<HqEomres*>(expected);
  }
  return static_cast<HqEomres*>(loaded);
}

// What one run holds, given back in every case.
struct Held {
  CallCtx* ctx;
  RuxMetadataInterface* iface = nullptr;
  RuxString* options = nullptr;
  RuxString* type = nullptr;
  RuxString* answer = nullptr;

  // Texts go before the interface, and null members are skipped, so a run that stopped halfway is
  // cleaned up too. Pass Held by reference, since a copy would free the same strings twice.
  ~Held() {
    for (RuxString* text : {answer, type, options})
      if (text) hqRuxFreeString(ctx, text);
    if (iface) iface->release(ctx, 0);
  }
};

MetadataQueryResult stop(MetadataQueryResult::Step step, Status status) {
  MetadataQueryResult result;
  result.step = step;
  result.status = status;
  return result;
}

// The interface, the texts and the call: kDone with the answer in held.answer (null when the
// server sent none), else the step that failed.
MetadataQueryResult callOnce(const MetadataQuery& query, Held& held) {
  HatcherConfig* config = query.config;
  CallCtx* ctx = query.ctx;
  Status status = ctx->ctxOps->metadataInterface(ctx, &kRuxMetadataIid, &held.iface, 0);
  if (status != HQ_OK || !held.iface) {
    // A failed call may have left something in the pointer; clearing it keeps the destructor from
    // releasing it.
    held.iface = nullptr;
    return stop(MetadataQueryResult::kInterface, status != HQ_OK ? status : HQ_E_NOT_SUPPORTED);
  }
  if ((status = newText(ctx, query.options, &held.options)) != HQ_OK)
    return stop(MetadataQueryResult::kStrings, status);
  // The configured type is borrowed and stays out of held; only a type made for this query is
  // freed with it.
  const RuxString* type = config->metadataType;
  if (!query.type.empty()) {
    if ((status = newText(ctx, query.type, &held.type)) != HQ_OK)
      return stop(MetadataQueryResult::kStrings, status);
    type = held.type;
  }
  int32_t returnCode = 0;
  status = held.iface->getMetadataObjects(ctx, config->metadataRepository, type, &held.answer,
                                          config->metadataNamespace, HQ_METADATA_QUERY_FLAGS,
                                          held.options, &returnCode);
  if (status != HQ_OK) return stop(MetadataQueryResult::kCall, status);
  // The call went through but the server refused: status stays HQ_OK here, so only the step and
  // returnCode tell of the failure.
  if (returnCode != 0) {
    MetadataQueryResult result = stop(MetadataQueryResult::kReturnCode, HQ_OK);
    result.returnCode = returnCode;
    return result;
  }
  return stop(MetadataQueryResult::kDone, HQ_OK);
}

}  // namespace

RuxFactoryCell shtcMetadataFactoryCell(HatcherConfig* config) {
  RuxFactoryCell cell;
  cell.factory = config->hatcher->sessionFactory;
  cell.pool = config->pool;
  return cell;
}

MetadataQueryResult shtcMetadataQueryText(const MetadataQuery& query, std::u16string* answer) {
  // Cleared first, so a failed run or a missing answer leaves an empty text, not an old one.
  answer->clear();
  Held held{query.ctx};
  MetadataQueryResult result = callOnce(query, held);
  if (result.step == MetadataQueryResult::kDone && held.answer)
    answer->assign(held.answer->text(), held.answer->units());
  return result;
}

MetadataQueryResult shtcMetadataQueryRun(const MetadataQuery& query) {
  HatcherConfig* config = query.config;
  CallCtx* ctx = query.ctx;
  // Must live until the reader is done, because the request points straight into the answer
  // string.
  Held held{ctx};
  if (MetadataQueryResult called = callOnce(query, held); called.step != MetadataQueryResult::kDone)
    return called;
  HqEomres* eomres = reader(config->hatcher);
  if (!eomres) return stop(MetadataQueryResult::kReader, HQ_E_EXT_NOT_FOUND);
  EomresRequest request;
  request.pool = query.pool ? query.pool : config->pool;
  request.answer = held.answer ? held.answer->text() : u"";
  // Drops an odd trailing byte so that only whole 16-bit units are read: 7 bytes become 6.
  request.answerBytes = held.answer ? held.answer->byteCount & ~1u : 0;
  request.keywords = shtcKvrPropertyKeywords;
  request.keywordCount = kShtcKvrPropertyKeywordCount;
  request.sink = ctx->sink;
  request.flags = query.readerFlags;
  MetadataQueryResult result = stop(MetadataQueryResult::kDone, HQ_OK);
  if (Status status = eomres->readResults(request, &result.set, &result.groupCount); status != HQ_OK) {
    // A failing reader may have built part of a set; it goes back to the same pool the request
    // named.
    if (result.set) hqTypedOptionSetFree(request.pool, result.set);
    result.set = nullptr;
    result.groupCount = 0;
    result.step = MetadataQueryResult::kRead;
    result.status = status;
  }
  return result;
}

Status shtcMetadataQueryCallFailure(HatcherState* state, CallCtx* ctx,
                                    const MetadataQueryResult& result) {
  // Only these three steps are logged here. HQ_OK for the others, kInterface, kStrings and kRead
  // among them, does not mean the query succeeded, so the caller handles them itself.
  switch (result.step) {
    case MetadataQueryResult::kCall:
      HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_KVR_QUERY_FAILED, kShtcMetadataCallName);
      // The raw status is kept on the context and its call status, because the return value is
      // only the message id.
      ctx->resultCode = result.status;
      if (ctx->callStatus) ctx->callStatus->failCallStatus(ctx, result.status);
      return SHTC_MSG_KVR_QUERY_FAILED;
    case MetadataQueryResult::kReturnCode:
      HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_KVR_QUERY_RC, kShtcMetadataCallName,
                 int(result.returnCode));
      return SHTC_MSG_KVR_QUERY_RC;
    case MetadataQueryResult::kReader:
      HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_EXT_NOT_FOUND, 8, u"hqeomres");
      return HQ_E_EXT_NOT_FOUND;
    default:
      return HQ_OK;
  }
}

}  // namespace hq

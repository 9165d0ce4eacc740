// One metadata query of the cluster loading. Everything the run takes (interface, texts, answer,
// the reader) is given back before it returns; only the set stays, with the processor.
#include "balancer/model/loading/lb_meta_query_run.h"

#include <algorithm>

#include "balancer/model/loading/lb_loading.h"
#include "hq/hqeomres.h"
#include "hq/kernel.h"
#include "hq/rux.h"
#include "hq/rux_metadata.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_option_set.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

// hqExtLoad is given this name's length as a literal 8, so the two must change together.
constexpr char16_t kReaderName[] = u"hqeomres";
constexpr char16_t kNamespace[] = u"Zel";
// The call is made as a trusted one while the session is in trusted mode.
constexpr uint32_t kTrustedCallFlag = 0x20000000u;
// Values never written to the log: the operator password of a component and any password.
constexpr uint32_t kSecretIds[] = {LB_KEY_OPERATOR_PASSWORD, LB_KEY_PASSWORD};

// Frees whatever has been filled in so far, which lets lbMetaQueryRun return at any point. Null
// members are skipped, and the interface goes last.
struct Held {
  CallCtx* ctx;
  RuxMetadataInterface* iface = nullptr;
  RuxString* texts[4] = {};  // repository, type, namespace, options
  RuxString* answer = nullptr;
  ExtModuleHeader* reader = nullptr;

  ~Held() {
    if (reader) reader->release();
    if (answer) hqRuxFreeString(ctx, answer);
    for (RuxString* text : texts)
      if (text) hqRuxFreeString(ctx, text);
    if (iface) iface->release(ctx, 0);
  }
};

// The length counts UTF-16 units, 3 for the namespace text. Success without a string is treated as
// out of memory.
Status newText(CallCtx* ctx, std::u16string_view text, RuxString** out) {
  if (Status status = hqRuxNewString(ctx, uint32_t(text.size()), out)) return status;
  if (!*out) return HQ_E_NOMEM;
  std::copy(text.begin(), text.end(), (*out)->text());
  return HQ_OK;
}

}  // namespace

// The processor should hold no set of its own on entry, as a successful run overwrites
// loadResultSet without freeing it. The new set is the caller's to give back through
// lbMetaResultsFree; a failed run leaves both result fields untouched.
Status lbMetaQueryRun(LbProcessor* processor, CallCtx* ctx, std::u16string_view type,
                      std::u16string_view options) {
  Held held{ctx};
  Status status = ctx->ctxOps->metadataInterface(ctx, &kLbMetadataIid, &held.iface, 0);
  if (status != HQ_OK || !held.iface) {
    // Cleared so that Held does not release a pointer left by a failed call.
    held.iface = nullptr;
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_E_METADATA_QUERY_FAILED, status);
    return LB_E_METADATA_QUERY_FAILED;
  }
  std::u16string_view repository(processor->repositoryName.text,
                                 processor->repositoryName.length);
  // The order matches Held::texts, whose indexes the call below relies on.
  const std::u16string_view texts[4] = {repository, type, kNamespace, options};
  for (int i = 0; i < 4; ++i)
    if ((status = newText(ctx, texts[i], &held.texts[i])) != HQ_OK) return status;

  int32_t errorCount = 0;
  // Saved and put back straight after the call, before any return, so the trusted flag covers this
  // one call.
  uint32_t flags = ctx->flags;
  if (processor->trustedPeers) ctx->flags |= kTrustedCallFlag;
  status = held.iface->getMetadataObjects(ctx, held.texts[0], held.texts[1], &held.answer,
                                          held.texts[2], HQ_METADATA_QUERY_FLAGS, held.texts[3],
                                          &errorCount);
  ctx->flags = flags;
  // Errors can be counted even when the status is HQ_OK; the count is then logged in the status's
  // place, for example 2.
  if (status != HQ_OK || errorCount != 0) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_E_METADATA_QUERY_FAILED,
               status != HQ_OK ? status : Status(errorCount));
    return LB_E_METADATA_QUERY_FAILED;
  }

  StatusSink* sink = processor->statusSink ? processor->statusSink : ctx->sink;
  held.reader = hqKernel->hqExtLoad(kReaderName, 8, sink);
  if (!held.reader) return LB_E_METADATA_INVALID;
  EomresRequest request;
  request.pool = processor->pool;
  request.answer = held.answer ? held.answer->text() : u"";
  // An odd byte count is rounded down to whole two-byte units: 13 becomes 12.
  request.answerBytes = held.answer ? held.answer->byteCount & ~1u : 0;
  request.keywords = lbMetaKeywordTable;
  request.keywordCount = LB_META_KEYWORD_COUNT;
  request.sink = sink;
  request.flags = 1;
  TypedOptionGroup** set = nullptr;
  int32_t count = 0;
  status = static_cast<HqEomres*>(held.reader)->readResults(request, &set, &count);
  // Passed on unchanged because callers take it as an empty answer, not as a failure; other reader
  // errors become LB_E_METADATA_INVALID.
  if (status == HQ_E_METADATA_NOT_FOUND) return status;
  if (status != HQ_OK) return LB_E_METADATA_INVALID;
  lbMetaResultsLog(processor, set);
  processor->loadResultSet = set;
  processor->loadResultCount = count;
  return HQ_OK;
}

// Clearing the fields makes a second call harmless. A set handed over by the hatcher must not
// reach this, which is what LbLoadRun::ownsSet decides.
void lbMetaResultsFree(LbProcessor* processor) {
  if (processor->loadResultSet) hqTypedOptionSetFree(processor->pool, processor->loadResultSet);
  processor->loadResultSet = nullptr;
  processor->loadResultCount = 0;
}

// A new keyword with a secret value has to join kSecretIds, or this trace would show it.
void lbMetaResultsLog(LbProcessor* processor, TypedOptionGroup* const* set) {
  hqTypedOptionSetLog(set, HQ_MSG_OPTSET_GROUP, HQ_MSG_OPTSET_OPTION, std::size(kSecretIds),
                      kSecretIds, processor->initLogger, LOG_TRACE);
}

}  // namespace hq

#include "platform/rux/metadata/metadata_interface.h"

#include <algorithm>
#include <new>
#include <optional>

#include "hq/call_ctx.h"
#include "hq/rux.h"

namespace hq::rux {
namespace {

std::optional<std::u16string> textOf(const RuxString* string) {
  if (!string) return std::u16string();
  return std::u16string(string->text(), string->units());
}

// The answer as a runtime string of the caller's context.
Status answerString(CallCtx* ctx, const std::u16string& text, RuxString** out) {
  if (text.size() > UINT32_MAX / 2 - 1) return HQ_E_NOMEM;
  Status status = ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(text.size()), out);
  if (status == HQ_OK) std::copy(text.begin(), text.end(), (*out)->text());
  return status;
}

}  // namespace

Status MetadataInterfaceUse::addRef(CallCtx*, uint32_t* count) {
  uint32_t now = uses_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count) *count = now;
  return HQ_OK;
}

Status MetadataInterfaceUse::release(CallCtx*, uint32_t) {
  if (uses_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  return HQ_OK;
}

Status MetadataInterfaceUse::getMetadataObjects(CallCtx* ctx, const RuxString* repository,
                                                const RuxString* type, RuxString** answer,
                                                const RuxString* nameSpace, uint32_t flags,
                                                const RuxString* options, int32_t* returnCode) {
  if (!ctx || !ctx->ctxOps || !answer || !returnCode || !repository || !type || !options)
    return HQ_E_INVALID_ARG;
  *answer = nullptr;
  *returnCode = 0;
  std::vector<wire::WireData> inputs{textOf(repository), textOf(type), textOf(nameSpace),
                                     static_cast<int32_t>(flags), textOf(options)};
  transport::ProxyResult result;
  if (Status status = link_->call("GetMetadataObjects", std::move(inputs), &result); status != HQ_OK)
    return status;
  if (result.status != HQ_OK) return result.status;
  if (result.outputs.size() != 2) return HQ_E_METADATA_ANSWER;
  const auto* text = std::get_if<std::optional<std::u16string>>(&result.outputs[0].value.data);
  const auto* errors = std::get_if<int32_t>(&result.outputs[1].value.data);
  if (!text || !errors) return HQ_E_METADATA_ANSWER;
  *returnCode = *errors;
  if (*errors != 0) return HQ_OK;
  if (!*text) return HQ_E_METADATA_ANSWER;
  return answerString(ctx, **text, answer);
}

}  // namespace hq::rux

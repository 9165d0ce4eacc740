// Texts of the model: runtime strings made through a call context, pool copies of metadata values
// and the names formatted through the processor's status sink.
#include <algorithm>
#include <cstdarg>

#include "balancer/model/records/lb_construction.h"
#include "hq/rux.h"
#include "runtime/unicode/case_map.h"

namespace hq {

// Copies, compares, formats and frees the model's texts, which come in two forms: runtime strings
// made through a call context and LbText copies held in a pool. Each form has its own release
// routine, lbRuxStringFree or lbPoolTextFree. lbFormatRuxString builds on lbRuxStringCopy, and
// lbMachineAddAlias on lbPoolTextCopy. Both copy routines overwrite *out without freeing it, so a
// caller must release an old text first.
Status lbRuxStringCopy(CallCtx* ctx, const char16_t* text, uint64_t length, RuxString** out) {
  *out = nullptr;
  if (length > UINT32_MAX / 2) return HQ_E_INVALID_ARG;
  RuxString* made = nullptr;
  if (ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(length), &made) != HQ_OK || !made)
    return HQ_E_NOMEM;
  if (length) std::copy(text, text + length, made->text());
  *out = made;
  return HQ_OK;
}

void lbRuxStringFree(CallCtx* ctx, RuxString** text) {
  if (!*text) return;
  ctx->ctxOps->freeString(ctx, 1, *text);
  *text = nullptr;
}

Status lbFormatRuxString(LbProcessor* processor, CallCtx* ctx, RuxString** out, const char16_t* format, ...) {
  *out = nullptr;
  // One unit more than the longest name, so the formatter always has room for its terminator.
  char16_t buffer[LB_NAME_MAX + 1];
  uint64_t length = 0;
  va_list args;
  va_start(args, format);
  Status status = processor->statusSink->hqSinkFormatV(format, 0, buffer, LB_NAME_MAX + 1, &length, args);
  va_end(args);
  if (status != HQ_OK) return status;
  // A name of exactly LB_NAME_MAX units still passes; one more is refused rather than cut short.
  if (length > LB_NAME_MAX) return HQ_E_BUFFER_TOO_SMALL;
  return lbRuxStringCopy(ctx, buffer, length, out);
}

Status lbPoolTextCopy(MemPool* pool, const char16_t* text, uint64_t length, LbText* out) {
  *out = LbText{};
  // One unit more than length holds the terminator, which the stored length leaves out: 5 units
  // take 12 bytes. An empty text still gets a block of its own.
  auto* copy = static_cast<char16_t*>(pool->hqPoolAlloc((length + 1) * sizeof(char16_t), 0));
  if (!copy) return HQ_E_NOMEM;
  if (length) std::copy(text, text + length, copy);
  copy[length] = 0;
  *out = LbText{copy, length};
  return HQ_OK;
}

void lbPoolTextFree(MemPool* pool, LbText* text) {
  // Clearing the text afterwards makes a second call harmless.
  if (text->text) pool->hqPoolFree(text->text);
  *text = LbText{};
}

bool lbTextEqualNoCase(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength) {
  return hqStrEqualNoCase16(a, aLength, b, bLength) != 0;
}

bool lbTextEqualNoCase(const RuxString* a, const char16_t* b, uint64_t bLength) {
  return a && lbTextEqualNoCase(a->text(), a->units(), b, bLength);
}

// b is checked here and a in the overload called, so a null string equals nothing, not even
// another null.
bool lbTextEqualNoCase(const RuxString* a, const RuxString* b) {
  return b && lbTextEqualNoCase(a, b->text(), b->units());
}

Status lbMachineAddAlias(LbProcessor* processor, LbMachine* machine, const char16_t* text, uint64_t length) {
  MemPool* pool = processor->pool;
  LbText alias;
  if (lbPoolTextCopy(pool, text, length, &alias) != HQ_OK) return HQ_E_NOMEM;
  // The array grows by one, so a fourth alias lands at index 3. The machine's fields change only
  // after the growth succeeds, and until then the new copy must be freed here on failure.
  auto* grown = static_cast<LbText*>(pool->hqPoolRealloc(machine->aliases, sizeof(LbText) * (machine->aliasCount + 1), 0));
  if (!grown) {
    lbPoolTextFree(pool, &alias);
    return HQ_E_NOMEM;
  }
  machine->aliases = grown;
  machine->aliases[machine->aliasCount++] = alias;
  return HQ_OK;
}

}  // namespace hq

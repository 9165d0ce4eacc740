/*
 * Turns typed option values into ports, flags and owned texts, treating a missing value as a plain
 * case rather than an error. The text helpers allocate from the pool they are given, and
 * replacement builds on shtcCopyCountedString, adding the release of the old block.
 */
#include "hatcher/config/build/config_values.h"

#include <cstring>

#include "hatcher/config/build/config_text.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/socket_service.h"
#include "hq/text.h"
#include "runtime/unicode/case_map.h"

namespace hq {

bool shtcPortFromValue(const TypedValue* value, uint16_t* port) {
  if (!value) return false;
  const int32_t number = value->value.i32;
  if (number < 1 || number > 65535) return false;
  *port = static_cast<uint16_t>(number);
  return true;
}

bool shtcValueIsTrue(const TypedValue* value) {
  if (!value) return false;
  // A Boolean value is decided by its flag alone; its text is not looked at.
  if (value->kind == HQ_TV_BOOLEAN) return value->value.boolean != 0;
  if (!value->text) return false;
  for (const char16_t* word : {u"true", u"yes", u"1"})
    if (hqStrEqualNoCase16(value->text, value->textLength, word, textLength(word))) return true;
  return false;
}

Status shtcServicePort(HatcherState* state, const char16_t* service, uint64_t length, uint16_t* port) {
  if (!state->sockets) return HQ_E_VALUE_NOT_FOUND;
  return state->sockets->servicePort(service, static_cast<uint32_t>(length), port, 0);
}

char16_t* shtcValueTextCopy(MemPool* pool, const TypedValue* value) {
  const uint64_t length = value && value->text ? value->textLength : 0;
  auto* copy = static_cast<char16_t*>(pool->hqPoolAlloc((length + 1) * sizeof(char16_t), 0));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, value->text, length * sizeof(char16_t));
  copy[length] = 0;
  return copy;
}

Status shtcReplaceText(MemPool* pool, const TypedValue* value, uint8_t compareFirst, char16_t** dst,
                       uint64_t* length) {
  // The old pointer is saved because the copy overwrites *dst. It is freed only after the copy
  // succeeded and only if the pointer changed, so a kept text survives. The old text must belong
  // to this pool and have no other holder.
  char16_t* old = *dst;
  if (Status status = shtcCopyCountedString(pool, value, compareFirst, dst, length, nullptr)) return status;
  if (old && old != *dst) pool->hqPoolFree(old);
  return HQ_OK;
}

}  // namespace hq

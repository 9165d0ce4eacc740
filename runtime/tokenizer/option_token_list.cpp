/*
 * Builds and frees the nodes of a token list. A node starts zero-filled with a copied name, its
 * value slots are filled afterwards, and the list is released with the same pool that made it.
 */
#include "runtime/tokenizer/option_token_list.h"

#include <cstring>

#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

char16_t* copyText(MemPool* pool, const char16_t* text, uint32_t length) {
  // Widened before adding 1, so the largest 32-bit length does not wrap to a zero-sized block.
  auto* copy = static_cast<char16_t*>(pool->hqPoolAlloc((static_cast<uint64_t>(length) + 1) * sizeof(char16_t), 0));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = u'\0';
  return copy;
}

}  // namespace

OptionToken* optionTokenMake(MemPool* pool, const char16_t* name, uint32_t nameLength, int32_t valueCount,
                             bool keepCase) {
  uint64_t slots = valueCount > 1 ? static_cast<uint64_t>(valueCount) : 1;
  // Zero filling leaves unfilled slots with a null text, which lets hqOptTokListFree release a
  // node whose values were only partly stored.
  auto* node = static_cast<OptionToken*>(
      pool->hqPoolAlloc(sizeof(OptionToken) + slots * sizeof(OptionTokenValue), HQ_POOL_ZERO));
  if (!node) return nullptr;
  node->name = copyText(pool, name, nameLength);
  // The node is in no list yet, so it has to be freed here.
  if (!node->name) {
    pool->hqPoolFree(node);
    return nullptr;
  }
  if (!keepCase) hqStrUpper16(node->name, nameLength);
  node->nameLength = nameLength;
  node->valueCount = valueCount;
  return node;
}

Status optionTokenPutValue(MemPool* pool, OptionToken* node, int32_t slot, const char16_t* text,
                           uint32_t length, char16_t quote) {
  OptionTokenValue& value = node->values[slot];
  value.text = copyText(pool, text, length);
  // The node stays with its list, which frees it later.
  if (!value.text) return HQ_E_NOMEM;
  value.length = static_cast<int32_t>(length);
  value.quote = quote;
  return HQ_OK;
}

void hqOptTokListFree(OptionToken* list, MemPool* pool) {
  while (list) {
    // Read before the node is freed, because the link lives inside that block.
    OptionToken* next = list->next;
    for (int32_t i = 0; i < list->valueCount; ++i)
      if (list->values[i].text) pool->hqPoolFree(list->values[i].text);
    if (list->name) pool->hqPoolFree(list->name);
    pool->hqPoolFree(list);
    list = next;
  }
}

}  // namespace hq

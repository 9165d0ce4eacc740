// An option line ("NAME", "NAME=value", "NAME='a b'", "NAME=(a, b, c)") split into a list of
// OptionToken nodes, one per name, each value a NUL-terminated copy. The tokenizer only splits and
// copies; the names and values mean nothing to it.
#pragma once

#include <cstdint>

#include "hq/mem_pool.h"
#include "hq/status.h"

namespace hq {

struct OptionTokenValue {
  char16_t* text;    // owned, NUL-terminated, without its quotes
  int32_t length;    // units of text
  char16_t quote;    // the quote that enclosed the value, 0 for an unquoted value
};

// One block from the pool: this header and max(1, valueCount) value slots.
struct OptionToken {
  OptionToken* next;
  char16_t* name;          // owned, NUL-terminated; upper-cased unless HQ_OPTTOK_KEEP_CASE
  uint32_t nameLength;
  int32_t valueCount;      // 0 for a name without "="
  char16_t groupOpener;    // "(", "[" or "{" when the value was a group, else 0
  OptionTokenValue values[];
};

// "{" and "}" are ordinary characters; only "(" and "[" open groups.
inline constexpr uint32_t HQ_OPTTOK_NO_BRACE_GROUP = 0x08000000u;
// The first name ends at the first blank or "="; all that follows that one character is its single
// value, verbatim.
inline constexpr uint32_t HQ_OPTTOK_REST_IS_VALUE = 0x10000000u;
inline constexpr uint32_t HQ_OPTTOK_KEEP_CASE = 0x20000000u;
// The new nodes are chained in reverse text order and put in front of the list; without it they
// keep text order and go after the list's last node.
inline constexpr uint32_t HQ_OPTTOK_PREPEND = 0x80000000u;

// Tokenizes *inOutLength units of text into *list. On failure no node of this call remains, the
// list is as it was and *inOutLength is the unit where scanning stopped (left alone when the
// whole-text quotes do not pair). Only the blank (0x20) separates; a tab is ordinary text.
// Values may hold blanks and quotes: whoever turns them into a command line must pass them as
// separate arguments, never through a shell.
Status hqOptTokenize(OptionToken** list, const char16_t* text, uint32_t* inOutLength, uint32_t flags,
                     MemPool* pool);

// Frees every node of the list, its name and its values' texts.
void hqOptTokListFree(OptionToken* list, MemPool* pool);

}  // namespace hq

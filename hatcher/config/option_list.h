// OptionList: the ordered name/value collection from which a launch builds a server's command
// line, environment and launch settings. Names are unique within a list (a second set replaces
// the first, whatever its case), values remember whether they must be quoted, and the list can be
// joined into one text, exported as pairs, listed with secrets masked, and filled from an option
// string of switches. A list belongs to the one launch that builds it: it has no lock.
#pragma once

#include <cstdint>

#include "hatcher/config/record_tag.h"
#include "hq/logger.h"
#include "hq/mem_pool.h"
#include "hq/status.h"

namespace hq {

class HqString;
struct HatcherConfig;
struct HatcherState;

// List flags.
inline constexpr uint32_t SHTC_OPTLIST_UPPER_NAMES = 0x00800000;  // names of new entries upper-cased
inline constexpr uint32_t SHTC_OPTLIST_NO_MERGE = 0x02000000;     // set always appends; remove does nothing

// Entry flags (other bits are kept and mean nothing here).
inline constexpr uint32_t SHTC_OPT_NOT_JOINED = 0x01000000;
inline constexpr uint32_t SHTC_OPT_QUOTE = 0x04000000;
inline constexpr uint32_t SHTC_OPT_SECRET = 0x08000000;

// Join flags.
inline constexpr uint32_t SHTC_JOIN_DOUBLED_QUOTES = 0x10000000;  // '" before and "' after a value
inline constexpr uint32_t SHTC_JOIN_SINGLE_QUOTES = 0x20000000;
inline constexpr uint32_t SHTC_JOIN_EQUALS = 0x40000000;
inline constexpr uint32_t SHTC_JOIN_SLASH_PREFIX = 0x80000000;

// An entry's first four fields are its export record.
struct OptionExport {
  const char16_t* name;
  int32_t nameLength;
  const char16_t* value;
  int32_t valueLength;
};
static_assert(sizeof(OptionExport) == 32, "export records are 32-byte entries");

struct OptionEntry {
  char16_t* name;          // owned, counted
  int32_t nameLength;
  char16_t* value;         // owned, counted, or null
  int32_t valueLength;
  uint32_t flags;
  uint8_t quoted;          // only ever set on an entry with a value
  const char16_t* group;   // the caller's label, not copied
  uint64_t groupLength;
};

struct OptionList {
  uint32_t tag = SHTC_RECORD_TAG;
  HatcherState* owner;     // its pool, sink, logger and kernel
  OptionEntry* entries;
  // Sum of name and value lengths plus 2 per quoted value: what join writes besides separators
  // and prefixes, from which join sizes its buffer.
  uint64_t lineLength;
  int32_t count;
  int32_t capacity;        // 15 when created with 0; grows by 5
  uint32_t listFlags;
  HqString* stringExtension;
};

// A new empty list from the pool of config's HatcherState; null when anything failed (nothing is
// left behind).
OptionList* shtcOptionListCreate(HatcherConfig* config, uint32_t listFlags, int32_t capacity);

Status shtcOptionListDestroy(OptionList* list);
// Adds or replaces (caseless name match). A set without a value drops the old value. groupLength
// 0 measures the group up to its NUL. HQ_E_NOMEM leaves the list as it was.
Status shtcOptionSet(OptionList* list, const char16_t* name, uint32_t nameLength,
                     const char16_t* group, uint64_t groupLength, uint32_t flags,
                     const char16_t* value, uint32_t valueLength);
Status shtcOptionRemove(OptionList* list, const char16_t* name, uint32_t nameLength);
Status shtcOptionClear(OptionList* list);
// The command-line text (not NUL-terminated) from pool, or the list's pool when pool is null.
Status shtcOptionJoin(OptionList* list, MemPool* pool, uint32_t joinFlags, char16_t** text,
                      uint64_t* length);
// count export records from pool (or the list's); they point into the list and stay valid until
// its next set, remove, clear or destroy. The caller frees only the array.
Status shtcOptionExport(OptionList* list, MemPool* pool, OptionExport** records, uint32_t* count);
// One line per entry from catalogue message nameMsgId (with " (group)" when it has a group),
// then valueMsgId for its value, "********" for a secret one.
Status shtcOptionLog(OptionList* list, Logger* logger, uint32_t level, uint32_t nameMsgId,
                     uint32_t valueMsgId);
// Sets the options of an option string ("-a -b c d": a, and b with the value "c d").
Status shtcOptionParse(OptionList* list, const char16_t* text, uint32_t textLength,
                       const char16_t* group, uint64_t groupLength, uint32_t flags);

}  // namespace hq

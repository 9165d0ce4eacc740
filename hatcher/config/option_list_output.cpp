// What an option list gives out: the joined command-line text, the exported pairs and the log
// listing.
#include <cstring>
#include <new>
#include <string>

#include "hatcher/config/option_list.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// Gives out a list's contents in three forms without changing the list. Join sizes one buffer from
// lineLength and fills it entry by entry, export makes an array of records that borrow the
// entries' texts, and log writes lines through catalogue messages. Join and export allocate from
// the given pool or else the owner's, and the result is the caller's to free. Secret values are
// masked only in the log; the other two give them out in full.
struct Quotes {
  const char16_t* open;
  const char16_t* close;
  uint32_t length;  // of each
};

// Doubled quotes win when both flags are set, and plain double quotes apply when neither is.
// Doubled, the value a b becomes '"a b"'.
Quotes quotesFor(uint32_t joinFlags) {
  if (joinFlags & SHTC_JOIN_DOUBLED_QUOTES) return {u"'\"", u"\"'", 2};
  if (joinFlags & SHTC_JOIN_SINGLE_QUOTES) return {u"'", u"'", 1};
  return {u"\"", u"\"", 1};
}

// Appends without checking bounds: the buffer must already be large enough, which is what the
// capacity sum in join ensures. Positions count UTF-16 units, not bytes.
class Writer {
 public:
  explicit Writer(char16_t* out) : out_(out) {}
  void put(const char16_t* text, uint64_t length) {
    // A zero length skips the copy, so memcpy is not called for an empty text.
    if (length) std::memcpy(out_ + written_, text, length * sizeof(char16_t));
    written_ += length;
  }
  uint64_t written() const { return written_; }

 private:
  char16_t* out_;
  uint64_t written_ = 0;
};

// With the slash and equals flags, a later entry port with value 80 gives " /port=80".
void writeEntry(Writer& out, const OptionEntry& entry, bool first, uint32_t joinFlags,
                const Quotes& quotes) {
  if (!first) out.put(u" ", 1);
  if (joinFlags & SHTC_JOIN_SLASH_PREFIX) out.put(u"/", 1);
  out.put(entry.name, entry.nameLength);
  // Null means the name stands alone. An empty value that is not null still gets its separator, as
  // in "port=".
  if (!entry.value) return;
  out.put((joinFlags & SHTC_JOIN_EQUALS) ? u"=" : u" ", 1);
  if (entry.quoted) out.put(quotes.open, quotes.length);
  out.put(entry.value, entry.valueLength);
  if (entry.quoted) out.put(quotes.close, quotes.length);
}

}  // namespace

Status shtcOptionJoin(OptionList* list, MemPool* pool, uint32_t joinFlags, char16_t** text,
                      uint64_t* length) {
  if (!pool) pool = list->owner->pool;
  uint64_t count = uint64_t(list->count);
  // An upper bound: 2 per entry for the leading blank and the separator. For a without a value and
  // b with the quoted value "c d", lineLength is 1 + 6 = 7 and the capacity 11, of which 9 are
  // written.
  uint64_t capacity = list->lineLength + 2 * count;
  if (joinFlags & SHTC_JOIN_SLASH_PREFIX) capacity += count;
  // The share of a quoted entry holds 2 units for quotes, but the doubled form writes 4.
  if (joinFlags & SHTC_JOIN_DOUBLED_QUOTES) capacity += 2 * count;
  auto* out = static_cast<char16_t*>(pool->hqPoolAlloc((capacity ? capacity : 1) * sizeof(char16_t), 0));
  if (!out) return HQ_E_NOMEM;
  Writer writer(out);
  Quotes quotes = quotesFor(joinFlags);
  for (int32_t i = 0; i < list->count; ++i) {
    const OptionEntry& entry = list->entries[i];
    // Left out of the text although its share is still in lineLength, so the buffer is merely
    // larger than needed.
    if (entry.flags & SHTC_OPT_NOT_JOINED) continue;
    // "First" is the list's first entry: one left out still leaves the blank of the next.
    writeEntry(writer, entry, i == 0, joinFlags, quotes);
  }
  *text = out;
  *length = writer.written();
  return HQ_OK;
}

Status shtcOptionExport(OptionList* list, MemPool* pool, OptionExport** records, uint32_t* count) {
  if (!pool) pool = list->owner->pool;
  uint64_t n = uint64_t(list->count);
  // An empty list still gets room for one record, so a null result always means that memory ran
  // out.
  auto* out = static_cast<OptionExport*>(pool->hqPoolAlloc((n ? n : 1) * sizeof(OptionExport), 0));
  if (!out) return HQ_E_NOMEM;
  for (uint64_t i = 0; i < n; ++i) {
    const OptionEntry& entry = list->entries[i];
    out[i] = {entry.name, entry.nameLength, entry.value, entry.valueLength};
  }
  *records = out;
  *count = static_cast<uint32_t>(n);
  return HQ_OK;
}

Status shtcOptionLog(OptionList* list, Logger* logger, uint32_t level, uint32_t nameMsgId,
                     uint32_t valueMsgId) {
  HatcherState* state = list->owner;
  NlsService* nls = state->kernel ? state->kernel->nlsService() : nullptr;
  if (!nls) return HQ_E_NO_NLS;
  const char16_t* nameText = nls->messages()->messageText(nameMsgId);
  if (!nameText) return HQ_E_VALUE_NOT_FOUND;
  std::u16string withGroup;
  try {
    // Built once before the loop, as the message text is the same for each entry. The suffix takes
    // a length and a pointer, which must follow the message's own arguments.
    withGroup = std::u16string(nameText) + u" (%.*s)";
  } catch (const std::bad_alloc&) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  for (int32_t i = 0; i < list->count; ++i) {
    const OptionEntry& entry = list->entries[i];
    // Checked first so that no line is formatted for a level that is not logged.
    if (hqLogGate(logger, level)) {
      const char16_t* format = entry.group ? withGroup.c_str() : nameText;
      const char16_t* line =
          entry.group ? hqLogFormat(logger, format, 0, entry.nameLength, entry.nameLength, entry.name,
                                    int(entry.groupLength), entry.group)
                      : hqLogFormat(logger, format, 0, entry.nameLength, entry.nameLength, entry.name);
      hqLogWriteText(logger, level, 0, __LINE__, __FILE__, line, nullptr);
    }
    if (!entry.value) continue;
    // The mask has 8 stars whatever the value's length, so the length is not disclosed either.
    if (entry.flags & SHTC_OPT_SECRET)
      HQ_LOG_MSG(logger, level, valueMsgId, 8, 8, u"********");
    else
      HQ_LOG_MSG(logger, level, valueMsgId, entry.valueLength, entry.valueLength, entry.value);
  }
  return HQ_OK;
}

}  // namespace hq

/*
 * Reads an LDIF stream into an array of option groups, one for each record kept, and leaves them
 * for the configuration build. The load entry opens the stream and runs a RecordReader over it
 * once. The reader pulls items from shtcLdifParse: an option goes into the current group, a bad
 * line condemns the record, and an end of record keeps or drops the group whole. Ownership follows
 * the data, from option to group to set to caller, and the groups finished before a failure are
 * still handed over.
 */
#include "hatcher/config/ldif/ldif_load.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/ldif/ldap_attribute_keywords.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldif/ldif_parse.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqfileio.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

constexpr int32_t kOptionGrowth = 10;
// The set's capacity runs 0, 20, 40, 60, 90: half of it exceeds this step only from above 40. With
// one slot kept for the null, 20 slots hold 19 groups.
constexpr int32_t kSetGrowth = 20;

// The record being read: its group and what decides its fate at its end.
struct Record {
  TypedOptionGroup* group = nullptr;
  // Slots allocated in group->entries, of which entryCount are in use.
  int32_t capacity = 0;
  bool bad = false;
  bool touched = false;  // a line of content was read: its end must be decided
  uint32_t firstLine = 0;
  std::string why;       // the first thing that made it bad, with its line
};

// Serves one run: the results are moved out at its end, and no destructor frees the set, which
// then belongs to the caller.
class RecordReader {
 public:
  RecordReader(Stream* stream, MemPool* pool, Logger* logger)
      : source_(stream, pool, logger), pool_(pool), logger_(logger) {}

  // Fills out whatever the status. Only a lack of memory is logged here, since the line reader and
  // the parser log their own failures.
  Status run(LdifDefinitions* out) {
    Status status = readAll();
    if (status == HQ_E_NOMEM) HQ_LOG_MSG(logger_, LOG_ERROR, HQ_E_NOMEM);
    // A group still held here was never decided, either cut off by a failure or empty at the end,
    // so it is not handed over.
    if (record_.group) hqTypedOptionGroupFree(pool_, record_.group);
    // Must come before lineCount() is read, or a line read ahead would be missing from the count.
    source_.lines.discardPushedBack();
    out->set = set_;
    out->count = count_;
    out->lineCount = source_.lines.lineCount();
    out->drops = std::move(source_.drops);
    out->droppedHatcher = std::move(droppedHatcher_);
    return status;
  }

 private:
  Status readAll() {
    for (;;) {
      if (!record_.group && !startRecord()) return HQ_E_NOMEM;
      LdifItem item;
      Status status = shtcLdifParse(source_, &item);
      // The last record needs no blank line after it: the end of the input decides it too.
      if (status == HQ_E_NO_MORE) return record_.touched ? endRecord() : 0;
      if (status) return status;
      if (item.kind == LdifItem::kEndOfRecord) {
        if (Status ended = endRecord()) return ended;
        continue;
      }
      // A blank line alone is no record: only the first line of content starts one.
      if (!record_.touched) record_.firstLine = source_.lines.lastLineNumber();
      // Set for bad lines as well, so that a record made only of them is still reported as
      // dropped.
      record_.touched = true;
      if (item.kind == LdifItem::kBad) {
        // The parser lists a bad attribute just before returning kBad, so the newest entry is the
        // one for this line.
        const LdifDrop* drop = source_.drops.list.empty() ? nullptr : &source_.drops.list.back();
        markBad(drop ? "line " + std::to_string(drop->line) + ": " + drop->what : "a line is not valid");
        continue;
      }
      if (Status taken = take(item.option)) return taken;
    }
  }

  bool startRecord() {
    record_ = Record{};
    // Zeroed memory is the starting state the checks below rely on: id 0 is no object class yet, a
    // null name no dn yet.
    record_.group =
        static_cast<TypedOptionGroup*>(pool_->hqPoolAlloc(sizeof(TypedOptionGroup), HQ_POOL_ZERO));
    return record_.group != nullptr;
  }

  // Takes over the option on every path: it is stored in the group or freed, also on failure. A dn
  // or object class describes the group itself and never becomes an entry.
  Status take(TypedOption* option) {
    TypedOptionGroup* group = record_.group;
    if (option->id == SHTC_ATTR_DN) {
      takeName(option);
      hqTypedOptionFree(pool_, option);
      return 0;
    }
    if (option->id == SHTC_ATTR_OBJECT_CLASS) {
      takeKind(option);
      hqTypedOptionFree(pool_, option);
      return 0;
    }
    if (group->entryCount == record_.capacity) {
      int32_t grown = record_.capacity + kOptionGrowth;
      auto* entries = static_cast<TypedOption**>(
          pool_->hqPoolRealloc(group->entries, grown * sizeof(TypedOption*), HQ_POOL_ZERO));
      if (!entries) {
        hqTypedOptionFree(pool_, option);
        return HQ_E_NOMEM;
      }
      // Replaced only once the larger array exists, so after a failure the group still holds its
      // former entries for run() to free.
      group->entries = entries;
      record_.capacity = grown;
    }
    group->entries[group->entryCount++] = option;
    return 0;
  }

  // The first dn stays; a second one usually means two records ran together, so the record is
  // marked bad.
  void takeName(TypedOption* option) {
    TypedOptionGroup* group = record_.group;
    if (group->name) {
      HQ_LOG_MSG(logger_, LOG_WARN, SHTC_MSG_LDIF_00C, static_cast<int>(group->nameLength),
                 group->name);
      markBad(lineText() + "a second dn (is the blank line before it missing?)");
      return;
    }
    if (option->valueCount < 1) return;
    TypedValue* value = option->values[0];
    group->name = const_cast<char16_t*>(value->text);  // the value's text moves into the group
    group->nameLength = value->textLength;
    // Cleared because take() frees the option next, and the text now belongs to the group.
    value->text = nullptr;
    value->textLength = 0;
  }

  void takeKind(TypedOption* option) {
    TypedOptionGroup* group = record_.group;
    const uint32_t kind = option->valueCount > 0 ? option->values[0]->subId : 0;
    if (group->id == 0) {
      group->id = kind;
      return;
    }
    // Repeating the same kind is accepted: zelServer twice is fine, zelServer followed by zelLogin
    // makes the record bad.
    if (kind == 0 || kind == group->id) return;
    if (group->name)
      HQ_LOG_MSG(logger_, LOG_WARN, SHTC_MSG_LDIF_00D, static_cast<int>(group->nameLength),
                 group->name);
    else
      HQ_LOG_MSG(logger_, LOG_WARN, SHTC_MSG_LDIF_00E);
    markBad(lineText() + "a second object class (is the blank line before this record's end missing?)");
  }

  // Keeps the first reason only; later calls leave it unchanged.
  void markBad(std::string why) {
    if (!record_.bad) record_.why = std::move(why);
    record_.bad = true;
  }

  // Names the line where a continued line begins, not its last continuation.
  std::string lineText() const { return "line " + std::to_string(source_.lines.lastLineNumber()) + ": "; }

  // Decides the record's fate; the next line starts a new record.
  Status endRecord() {
    TypedOptionGroup* group = record_.group;
    const bool keep = record_.touched && !record_.bad && group->id != 0;
    // Tested before the missing object class, so a record with both faults is reported once, as
    // bad.
    if (record_.touched && record_.bad) {
      HQ_LOG_MSG(logger_, LOG_WARN, SHTC_MSG_LDIF_010, record_.firstLine);
      source_.drops.list.push_back({record_.firstLine, "the record beginning here is not valid and is dropped"});
      // Line numbers start at 1, so 0 means no hatcher record has been dropped yet.
      if (group->id == SHTC_GROUP_HATCHER && droppedHatcher_.line == 0)
        droppedHatcher_ = {record_.firstLine, record_.why};
    } else if (record_.touched && group->id == 0) {
      HQ_LOG_MSG(logger_, LOG_WARN, SHTC_MSG_LDIF_00F, record_.firstLine);
      source_.drops.list.push_back({record_.firstLine, "the record beginning here has no objectClass and is dropped"});
    }
    // Given up before it is freed or appended, so run() cannot free it again and readAll() starts
    // a new record.
    record_.group = nullptr;
    if (!keep) {
      hqTypedOptionGroupFree(pool_, group);
      return 0;
    }
    return append(group);
  }

  // Takes over the group: it is in the set on success and freed on failure.
  Status append(TypedOptionGroup* group) {
    // One more slot than groups, so that a null always follows the last.
    if (count_ + 1 >= setCapacity_) {
      // By half again once it is large, so that copying the set stays linear in its size.
      int32_t grown = setCapacity_ + std::max(kSetGrowth, setCapacity_ / 2);
      auto* set = static_cast<TypedOptionGroup**>(
          pool_->hqPoolRealloc(set_, grown * sizeof(TypedOptionGroup*), HQ_POOL_ZERO));
      if (!set) {
        hqTypedOptionGroupFree(pool_, group);
        return HQ_E_NOMEM;
      }
      for (int32_t i = setCapacity_; i < grown; ++i) set[i] = nullptr;
      set_ = set;
      setCapacity_ = grown;
    }
    set_[count_++] = group;
    return 0;
  }

  LdifSource source_;
  MemPool* pool_;
  Logger* logger_;
  Record record_;
  LdifDrop droppedHatcher_;
  TypedOptionGroup** set_ = nullptr;
  int32_t count_ = 0;
  int32_t setCapacity_ = 0;
};

}  // namespace

// The groups outlive the reader because they come from the pool.
Status shtcLdifReadRecords(Stream* stream, MemPool* pool, Logger* logger, LdifDefinitions* out) {
  RecordReader reader(stream, pool, logger);
  return reader.run(out);
}

}  // namespace hq

namespace hq {
namespace {

constexpr char16_t kHiddenPath[] = u"<configuration file path>";
constexpr char16_t kFileIo[] = u"hqfileio";

}  // namespace

Status shtcLdifLoad(HatcherConfig* config) {
  HatcherState* state = config->hatcher;
  // Messages show this text, while the open below uses the real path.
  const char16_t* shownPath = state->maskIdentities ? kHiddenPath : state->sourceText;
  const int shownLength = state->maskIdentities ? static_cast<int>(textLength(kHiddenPath))
                                                : state->sourceTextLength;
  FileStreamParams params{state->sourceText, static_cast<uint32_t>(state->sourceTextLength), 0, 0};
  StreamOpenSpec spec{kFileIo, textLength(kFileIo), &params, 0};
  // Without a path no open is tried, and the load fails as it does for a stream that cannot be
  // opened.
  Stream* stream = state->sourceText ? state->kernel->hqStreamOpen(&spec, state->sink, 0) : nullptr;
  if (!stream) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_E_LDIF_READ, shownLength, shownPath);
    return SHTC_E_LDIF_READ;
  }
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_LDIF_FILE, shownLength, shownPath);
  LdifDefinitions defs;
  Status status = shtcLdifReadRecords(stream, state->pool, state->logger, &defs);
  stream->release();
  // The reader's own line names the line, not the file: the refusal of the start names both.
  if (status != HQ_OK)
    hqSinkPostMsg(state->sink, HQ_SEV_ERROR, SHTC_E_LDIF_UNREADABLE, shownLength, shownPath, status);
  // Stored before the status is returned, so a failed reading also leaves its finished groups
  // here.
  state->pendingDefinitions = defs.set;
  state->pendingDefinitionCount = defs.count;
  config->ldifAtEnd = 1;
  config->ldifLineCount = defs.lineCount;
  if (config->ldifDrops) *config->ldifDrops = std::move(defs.drops);
  if (defs.droppedHatcher.line) {
    const std::string& why = defs.droppedHatcher.what;
    // Copied into the configuration's pool because defs ends with this function. If the allocation
    // fails, the line stays unset too and the load's status does not change.
    config->droppedHatcherWhy = static_cast<char*>(config->pool->hqPoolAlloc(why.size() + 1, 0));
    if (config->droppedHatcherWhy) {
      std::memcpy(config->droppedHatcherWhy, why.c_str(), why.size() + 1);
      config->droppedHatcherLine = defs.droppedHatcher.line;
    }
  }
  return status;
}

}  // namespace hq

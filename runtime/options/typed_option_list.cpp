/*
 * Walks an option set and turns it into message lines, for a logger or for a status sink. listSet
 * does the walk, the masking and the null handling once, and the two public functions differ only
 * in the callback that receives each line. A null set lists nothing.
 */
#include "hq/log_level.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

// The fixed width keeps the length of the secret from showing as well.
constexpr char16_t kMasked[] = u"********";
constexpr char kSourcePath[] = "hqresult";

bool isSecret(uint32_t id, uint32_t secretCount, const uint32_t* secretIds) {
  for (uint32_t i = 0; i < secretCount; ++i)
    if (secretIds[i] == id) return true;
  return false;
}

// Message arguments carry a text as an int length followed by the pointer.
int units(uint64_t length) { return static_cast<int>(length); }

// One line per group, option and value, each handed to emit(msgId, arguments...). Secrets are
// masked by the option's id, whatever the value's kind.
template <typename Emit>
void listSet(TypedOptionGroup* const* set, uint32_t groupMsgId, uint32_t entryMsgId, uint32_t secretCount,
             const uint32_t* secretIds, Emit emit) {
  for (; set && *set; ++set) {
    const TypedOptionGroup& group = **set;
    emit(groupMsgId, static_cast<uint64_t>(group.id), units(group.name ? group.nameLength : 0),
         group.name ? group.name : u"");
    for (int32_t i = 0; group.entries && i < group.entryCount; ++i) {
      const TypedOption* option = group.entries[i];
      if (!option) continue;
      emit(entryMsgId, option->id, units(option->nameLength), option->name ? option->name : u"");
      bool secret = isSecret(option->id, secretCount, secretIds);
      for (int32_t v = 0; option->values && v < option->valueCount; ++v) {
        const TypedValue* value = option->values[v];
        if (!value) continue;
        // A Raw value has a null text field, so it lists as empty text unless its option is
        // secret, in which case it shows the mask like any other.
        const char16_t* text = secret ? kMasked : value->text ? value->text : u"";
        uint64_t length = secret ? std::size(kMasked) - 1 : value->text ? value->textLength : 0;
        emit(HQ_MSG_OPTSET_VALUE, static_cast<uint64_t>(value->subId), units(length), text);
      }
    }
  }
}

}  // namespace

void hqTypedOptionSetLog(TypedOptionGroup* const* set, uint32_t groupMsgId, uint32_t entryMsgId, uint32_t secretCount,
                         const uint32_t* secretIds, Logger* logger, uint32_t level) {
  listSet(set, groupMsgId, entryMsgId, secretCount, secretIds, [&](uint32_t msgId, auto... args) {
    // Checked before formatting, so a closed gate costs no message lookup.
    if (!hqLogGate(logger, level)) return;
    const char16_t* text = hqLogFormatMsg(logger, msgId, args...);
    // A line whose message could not be formatted is skipped, and the listing goes on.
    if (text) hqLogWriteText(logger, level, 0, __LINE__, kSourcePath, nullptr, text);
  });
}

void hqTypedOptionSetPost(TypedOptionGroup* const* set, uint32_t groupMsgId, uint32_t entryMsgId,
                          uint32_t secretCount, const uint32_t* secretIds, StatusSink* statusSink) {
  listSet(set, groupMsgId, entryMsgId, secretCount, secretIds, [&](uint32_t msgId, auto... args) {
    hqSinkPostMsg(statusSink, HQ_SEV_INFO, msgId, args...);
  });
}

}  // namespace hq

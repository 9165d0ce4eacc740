// Filling an option list from an option string of "-" or "/" switches.
#include "hatcher/config/option_list.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqstring.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The string objects of one parse, released in every case.
struct ParseObjects {
  // The extension is borrowed from the list and not released here. The string objects start as
  // null, so an early return releases just those made so far.
  explicit ParseObjects(HqString* extension) : extension(extension) {}
  ~ParseObjects() {
    for (StringObject* object : {source, delimiters, token})
      if (object) object->release();
  }
  HqString* extension;
  StringObject* source = nullptr;
  StringObject* delimiters = nullptr;
  StringObject* token = nullptr;
};

// Splits a token into name and value: trailing blanks dropped, the name up to the first blank,
// the value everything after it.
Status setToken(OptionList* list, const StringObject* token, const char16_t* group,
                uint64_t groupLength, uint32_t flags) {
  const char16_t* text = token->text();
  // The text is handled by its counted length and is not assumed to end in NUL.
  uint64_t length = token->length();
  while (length && text[length - 1] == u' ') --length;
  // A token of blanks alone sets nothing and counts as success, so parsing goes on.
  if (!length) return HQ_OK;
  uint64_t blank = 0;
  while (blank < length && text[blank] != u' ') ++blank;
  // A null value, unlike an empty one, marks a bare switch; in a merging list it also drops a
  // value set earlier.
  if (blank == length)
    return shtcOptionSet(list, text, uint32_t(length), group, groupLength, flags, nullptr, 0);
  // For "b c d" the blank is at 1, so the name is "b" and the value starts at 2 with 5 - 1 - 1 = 3
  // units. Only that one blank is dropped; further ones belong to the value.
  return shtcOptionSet(list, text, uint32_t(blank), group, groupLength, flags, text + blank + 1,
                       uint32_t(length - blank - 1));
}

}  // namespace

Status shtcOptionParse(OptionList* list, const char16_t* text, uint32_t textLength,
                       const char16_t* group, uint64_t groupLength, uint32_t flags) {
  Logger* logger = list->owner->logger;
  // Declared before the first object is made, so every return below releases them.
  ParseObjects objects(list->stringExtension);
  objects.source = objects.extension->stringCreate(text, textLength);
  if (!objects.source) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Options string %.*s failed to process.", int(textLength), text);
    return HQ_E_NOMEM;
  }
  objects.delimiters = objects.extension->stringCreate(u"-/", 2);
  if (!objects.delimiters) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Options string could not create delimiter.");
    return HQ_E_NOMEM;
  }
  // One token object is refilled at each step. That works because setting an option copies the
  // name and value out of it.
  objects.token = objects.extension->stringCreate(nullptr, 0);
  if (!objects.token) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Options string could not create token.");
    return HQ_E_NOMEM;
  }
  // Carries the place in the source from one call to the next, so it must not be reset inside the
  // loop.
  uint64_t position = 0;
  for (;;) {
    Status status = objects.extension->tokenNext(objects.source, objects.delimiters, &position,
                                                 objects.token);
    // The normal end, tested before the error branch so that it is neither logged nor returned as
    // a failure.
    if (status == HQ_E_NO_MORE) return HQ_OK;
    // A failed set shares the error path of a failed split. Options set by earlier tokens stay in
    // the list.
    if (status == HQ_OK) status = setToken(list, objects.token, group, groupLength, flags);
    if (status != HQ_OK) {
      HQ_LOG_TEXT(logger, LOG_DEBUG, "Options string %.*s could not be processed.", int(textLength), text);
      return status;
    }
  }
}

}  // namespace hq

#include "runtime/options/typed_option.h"

#include <cstring>

#include "runtime/frame/shims.h"
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

// The primary row of the matched row's id, or the row itself when its id has none.
const KeywordRow* primaryOf(const KeywordRow* rows, int32_t count, const KeywordRow* row) {
  if (row->primary) return row;
  for (int32_t i = 0; i < count; ++i)
    if (rows[i].id == row->id && rows[i].primary) return &rows[i];
  return row;
}

// A missing value: posted as the message of the row's kind, when the kind has a type name.
Status valueMissing(const KeywordRow* row, const char16_t* name, uint64_t nameLength, StatusSink* sink) {
  if (!sink) return HQ_E_OPT_VALUE_MISSING;
  const char16_t* typeName = hqTypedValueKindName(row->kind);
  if (typeName) {
    bool typed = row->kind == HQ_TV_INTEGER || row->kind == HQ_TV_UUID;
    hqSinkPostMsg(sink, HQ_SEV_ERROR, typed ? HQ_MSG_OPT_VALUE_REQUIRED_TYPED : HQ_E_OPT_VALUE_REQUIRED,
                  static_cast<int>(nameLength), name, typeName);
  }
  return HQ_E_OPT_VALUE_REQUIRED;
}

bool isQuote(char16_t unit) { return unit == u'"' || unit == u'\''; }

template <typename T>
T* allocZero(MemPool* pool, uint64_t count = 1) {
  return static_cast<T*>(pool->hqPoolAlloc(count * sizeof(T), HQ_POOL_ZERO));
}

char16_t* copyText(MemPool* pool, const char16_t* text, uint64_t length) {
  auto* copy = static_cast<char16_t*>(pool->hqPoolAlloc((length + 1) * sizeof(char16_t), 0));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = u'\0';
  return copy;
}

// A node with the row's name and id, and (unless the row is a Flag) one empty value.
Status makeNode(MemPool* pool, const KeywordRow* row, TypedOption** out) {
  auto* node = allocZero<TypedOption>(pool);
  if (!node) return HQ_E_NOMEM;
  *out = node;
  node->name = copyText(pool, row->name, row->nameLength);
  if (!node->name) return HQ_E_NOMEM;
  node->nameLength = row->nameLength;
  node->id = row->id;
  if (row->kind == HQ_TV_FLAG) return HQ_OK;
  node->values = allocZero<TypedValue*>(pool);
  if (!node->values) return HQ_E_NOMEM;
  node->valueCount = 1;
  node->values[0] = allocZero<TypedValue>(pool);
  return node->values[0] ? HQ_OK : HQ_E_NOMEM;
}

// The value without its enclosing quotes. A value that opens with a quote must close with the
// same one: dropping a last unit that is not the partner would lose a character of the value.
Status unquote(const char16_t** text, uint64_t* length, StatusSink* sink) {
  if (*length == 0 || !isQuote((*text)[0])) return HQ_OK;
  char16_t quote = (*text)[0];
  if (*length < 2 || (*text)[*length - 1] != quote) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_OPT_QUOTED_SHORT, static_cast<int>(quote));
    return HQ_E_OPT_QUOTED_SHORT;
  }
  ++*text;
  *length -= 2;
  return HQ_OK;
}

Status parseValue(Locale* numberParser, MemPool* pool, const KeywordRow* row, const char16_t* text,
                  uint64_t length, TypedValue* value, StatusSink* sink) {
  Status status = unquote(&text, &length, sink);
  if (status != HQ_OK) return status;
  char16_t* copy = copyText(pool, text, length);
  if (!copy) return HQ_E_NOMEM;
  // The parse hands the copy to the text field, or to the value field for a Raw value.
  status = hqTypedValueParse(numberParser, row, 0, copy, length * sizeof(char16_t), value);
  if (status != HQ_OK && sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
  return status;
}

}  // namespace

Status hqTypedOptionParse(Locale* numberParser, MemPool* pool, const KeywordRow* rows, int32_t count,
                          const char16_t* name, uint64_t nameLength, const char16_t* valueText,
                          uint64_t valueLength, uint32_t resolveAlias, uint32_t* outHadValue,
                          TypedOption** outOption, StatusSink* statusSink) {
  *outHadValue = 0;
  *outOption = nullptr;
  const KeywordRow* row = hqKeywordFind(rows, count, 0, name, nameLength);
  if (!row) return HQ_E_OPT_UNKNOWN_KEYWORD;
  if (resolveAlias) row = primaryOf(rows, count, row);
  bool flag = row->kind == HQ_TV_FLAG;
  if (!flag && !valueText) return valueMissing(row, name, nameLength, statusSink);
  if (!flag) *outHadValue = 1;

  TypedOption* node = nullptr;
  Status status = makeNode(pool, row, &node);
  if (status == HQ_OK && !flag)
    status = parseValue(numberParser, pool, row, valueText, valueLength, node->values[0], statusSink);
  if (status != HQ_OK) {
    if (status == HQ_E_NOMEM && statusSink) hqSinkPostMsg(statusSink, HQ_SEV_ERROR, HQ_E_NOMEM);
    hqTypedOptionFree(pool, node);
    return status;
  }
  *outOption = node;
  return HQ_OK;
}

}  // namespace hq

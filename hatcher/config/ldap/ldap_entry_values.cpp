#include "hatcher/config/ldap/ldap_entry_values.h"

#include <string_view>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/ldif/ldap_attribute_keywords.h"
#include "runtime/base64/base64.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr char16_t kBase64Prefix[] = u"{base64}";
constexpr uint64_t kBase64PrefixLength = 8;

void freeValue(MemPool* pool, TypedValue* value) {
  if (value->text) pool->hqPoolFree(const_cast<char16_t*>(value->text));
  pool->hqPoolFree(value);
}

// Parses each value by row, keeping those that parse, in order.
void parseValues(TypedOption* option, const KeywordRow* row, const TypedOptionGroup* group, MemPool* pool,
                 Logger* logger) {
  int32_t kept = 0;
  for (int32_t i = 0; i < option->valueCount; ++i) {
    TypedValue* value = option->values[i];
    Status status = hqTypedValueParse(nullptr, row, 0, value->text, value->textLength * sizeof(char16_t), value);
    if (status == HQ_OK) {
      option->values[kept++] = value;
      continue;
    }
    HQ_LOG_MSG(logger, LOG_WARN, status);
    HQ_LOG_MSG(logger, LOG_WARN, HQ_MSG_LDAP_VALUE_IGNORED, static_cast<int>(option->nameLength), option->name,
               static_cast<int>(group->nameLength), group->name);
    freeValue(pool, value);
  }
  option->valueCount = kept;
}

// Posts HQ_E_LDAP_VALUE_NUL and answers it when a value of the option holds U+0000: a NUL would
// cut the value short wherever it is used as a NUL-terminated text, as a command or a password.
Status refuseNul(const TypedOptionGroup* group, const TypedOption* option, StatusSink* sink) {
  for (int32_t v = 0; v < option->valueCount; ++v) {
    const TypedValue* value = option->values[v];
    if (!value->text || std::u16string_view(value->text, value->textLength).find(u'\0') == std::u16string_view::npos)
      continue;
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_LDAP_VALUE_NUL, static_cast<int>(group->nameLength), group->name,
                  static_cast<int>(option->nameLength), option->name);
    return HQ_E_LDAP_VALUE_NUL;
  }
  return HQ_OK;
}

// Ends the reading of group at entry i with status: the entries not kept yet stay, in order, so
// that they are freed with the group.
Status stopAt(TypedOptionGroup* group, int32_t i, int32_t kept, Status status) {
  for (int32_t rest = i; rest < group->entryCount; ++rest) group->entries[kept++] = group->entries[rest];
  group->entryCount = kept;
  return status;
}

}  // namespace

Status ldapEntryParseValues(TypedOptionGroup* group, bool verboseMayBeEmpty, MemPool* pool, Logger* logger,
                            StatusSink* sink) {
  int32_t kept = 0;
  for (int32_t i = 0; i < group->entryCount; ++i) {
    TypedOption* option = group->entries[i];
    const KeywordRow* row = hqKeywordFind(shtcLdapAttributeKeywords, shtcLdapAttributeKeywordCount, 0,
                                          option->name, option->nameLength);
    option->id = row ? row->id : 0;
    if (option->valueCount == 0) {
      if (verboseMayBeEmpty && option->id == SHTC_ATTR_VERBOSE) {
        group->entries[kept++] = option;
        continue;
      }
      hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_MSG_LDAP_200, static_cast<int>(option->nameLength), option->name);
      return stopAt(group, i, kept, SHTC_MSG_LDAP_200);
    }
    if (Status status = refuseNul(group, option, sink)) return stopAt(group, i, kept, status);
    // An attribute outside the table keeps id 0 and its texts: the build passes it over.
    if (row) parseValues(option, row, group, pool, logger);
    if (option->valueCount == 0) {
      hqTypedOptionFree(pool, option);
      continue;
    }
    group->entries[kept++] = option;
  }
  group->entryCount = kept;
  return HQ_OK;
}

TypedOption* ldapEntryOption(TypedOptionGroup* group, uint32_t id) {
  for (int32_t i = 0; i < group->entryCount; ++i)
    if (group->entries[i]->id == id) return group->entries[i];
  return nullptr;
}

Status ldapEntryDecodePasswords(TypedOptionGroup* group, MemPool* pool, StatusSink* sink) {
  for (int32_t i = 0; i < group->entryCount; ++i) {
    TypedOption* option = group->entries[i];
    if (option->id != SHTC_ATTR_PASSWORD) continue;
    for (int32_t v = 0; v < option->valueCount; ++v) {
      TypedValue* value = option->values[v];
      if (value->textLength <= kBase64PrefixLength ||
          !hqStrEqualNoCase16(value->text, kBase64PrefixLength, kBase64Prefix, kBase64PrefixLength))
        continue;
      // Decoded in place: the bytes never need more room than the text they come from.
      auto* own = const_cast<char16_t*>(value->text);
      uint64_t decoded = 0;
      Status status = hqBase64Decode16(pool, own + kBase64PrefixLength,
                                       static_cast<uint32_t>(value->textLength - kBase64PrefixLength), &own,
                                       &decoded);
      if (status) {
        hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
        return status;
      }
      own[decoded] = 0;
      value->textLength = decoded;
    }
    if (Status status = refuseNul(group, option, sink)) return status;
  }
  return HQ_OK;
}

}  // namespace hq

#include "hatcher/config/ldif/ldif_parse.h"

#include <cstring>
#include <string>
#include <string_view>

#include "hatcher/config/ldif/ldap_attribute_keywords.h"
#include "hatcher/config/ldif/ldif_value_text.h"
#include "runtime/frame/log.h"
#include "runtime/options/keyword_table.h"
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

// Colon-less lines skipped within one call before the next one ends the record.
constexpr int kColonlessLinesSkipped = 4;

char16_t* poolText(MemPool* pool, const char16_t* text, size_t length) {
  auto* copy = static_cast<char16_t*>(pool->hqPoolAlloc((length + 1) * sizeof(char16_t), 0));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = 0;
  return copy;
}

// The attribute's name as the drop list shows it: a character that is not ASCII as '?'.
std::string asciiName(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) out += c >= 0x20 && c < 0x7f ? char(c) : '?';
  return out;
}

// An attribute line that makes its record bad: said, listed and its value freed.
Status dropAttribute(LdifSource& source, const std::u16string& name, uint32_t lineNumber,
                     char16_t* valueText, const char* why) {
  HQ_LOG_MSG(source.logger, LOG_WARN, SHTC_MSG_LDIF_00A, static_cast<int>(name.size()), name.data(),
             lineNumber);
  source.drops.list.push_back({lineNumber, "attribute " + asciiName(name) + why});
  source.pool->hqPoolFree(valueText);
  return 0;
}

// The option for a parsed attribute: the table's spelling of the name, its id, and one value
// owning valueText (none when the value is empty). valueText is the option's, or freed, on return.
Status makeOption(MemPool* pool, const KeywordRow& row, const TypedValue& parsed, char16_t* valueText,
                  size_t valueLength, TypedOption** out) {
  auto* option = static_cast<TypedOption*>(pool->hqPoolAlloc(sizeof(TypedOption), HQ_POOL_ZERO));
  TypedValue* value = nullptr;
  if (option) option->name = poolText(pool, row.name, row.nameLength);
  if (option && option->name && valueLength) {
    option->values = static_cast<TypedValue**>(pool->hqPoolAlloc(sizeof(TypedValue*), HQ_POOL_ZERO));
    if (option->values) value = static_cast<TypedValue*>(pool->hqPoolAlloc(sizeof(TypedValue), 0));
  }
  if (!option || !option->name || (valueLength && !value)) {
    if (option) hqTypedOptionFree(pool, option);
    pool->hqPoolFree(valueText);
    return HQ_E_NOMEM;
  }
  option->nameLength = row.nameLength;
  option->id = row.id;
  if (value) {
    *value = parsed;
    value->text = valueText;
    value->textLength = valueLength;
    option->values[0] = value;
    option->valueCount = 1;
  } else {
    pool->hqPoolFree(valueText);
  }
  *out = option;
  return 0;
}

// Splits, decodes and parses one attribute line. The item stays kBad for a line that makes the
// record bad.
Status parseAttribute(LdifSource& source, const std::u16string& line, size_t colon, LdifItem* item) {
  const std::u16string name = line.substr(0, colon);
  const int nameLength = static_cast<int>(name.size());
  const uint32_t lineNumber = source.lines.lastLineNumber();
  size_t start = colon + 1;
  const bool base64 = start < line.size() && line[start] == u':';
  if (base64) ++start;
  start = line.find_first_not_of(u' ', start);
  if (start == std::u16string::npos) start = line.size();
  size_t valueLength = line.size() - start;
  char16_t* valueText = poolText(source.pool, line.data() + start, valueLength);
  if (!valueText) return HQ_E_NOMEM;
  // Both refusals end the reading, as bytes that are not text do: the value cannot be read as
  // written, and a NUL would cut it short wherever it is used as a NUL-terminated text.
  Status refused = 0;
  if (base64 && ldifDecodeBase64Value(source.pool, valueText, &valueLength)) refused = HQ_E_CONFIG_BASE64;
  else if (std::u16string_view(valueText, valueLength).find(u'\0') != std::u16string_view::npos)
    refused = HQ_E_CONFIG_VALUE_NUL;
  if (refused) {
    HQ_LOG_MSG(source.logger, LOG_ERROR, refused, lineNumber, nameLength, name.data());
    source.pool->hqPoolFree(valueText);
    return refused;
  }
  const KeywordRow* row = hqKeywordFind(shtcLdapAttributeKeywords, shtcLdapAttributeKeywordCount, 0,
                                        name.data(), name.size());
  TypedValue parsed{};
  uint32_t id = 0;
  Status status = hqKeywordParse(nullptr, name.data(), name.size(), valueText,
                                 valueLength * sizeof(char16_t), shtcLdapAttributeKeywords,
                                 shtcLdapAttributeKeywordCount, 0, &id, &parsed);
  if (status || !row) {
    HQ_LOG_MSG(source.logger, LOG_WARN, status ? status : HQ_E_OPT_UNKNOWN_KEYWORD);
    return dropAttribute(source, name, lineNumber, valueText, " is not valid");
  }
  if (valueLength == 0 && row->id != SHTC_ATTR_VERBOSE) {
    HQ_LOG_MSG(source.logger, LOG_WARN, SHTC_MSG_LDAP_200, nameLength, name.data());
    return dropAttribute(source, name, lineNumber, valueText, " has no value");
  }
  TypedOption* option = nullptr;
  if (Status made = makeOption(source.pool, *row, parsed, valueText, valueLength, &option))
    return made;
  item->kind = LdifItem::kOption;
  item->option = option;
  return 0;
}

}  // namespace

Status shtcLdifParse(LdifSource& source, LdifItem* item) {
  *item = LdifItem{};
  std::u16string line;
  for (int colonless = 0;; ++colonless) {
    if (Status status = source.lines.next(line)) return status;
    if (line.empty()) {
      if (source.lastLineBlank) {
        // Two blank lines end the file. Whatever follows is never read, which loses records
        // silently unless it is said loudly: WARN when anything but blanks and comments is left.
        const uint32_t at = source.lines.lineCount();
        const bool contentLost = source.lines.contentRemains();
        HQ_LOG_MSG(source.logger, contentLost ? LOG_WARN : LOG_INFO, SHTC_MSG_LDIF_00B, at);
        if (contentLost) source.drops.list.push_back({at, "two blank lines end the file; what follows is not read"});
        return HQ_E_NO_MORE;
      }
      source.lastLineBlank = true;
      item->kind = LdifItem::kEndOfRecord;
      return 0;
    }
    source.lastLineBlank = false;
    size_t colon = line.find(u':');
    if (colon != std::u16string::npos) return parseAttribute(source, line, colon, item);
    HQ_LOG_MSG(source.logger, LOG_WARN, SHTC_MSG_LDIF_002, source.lines.lastLineNumber());
    source.drops.list.push_back({source.lines.lastLineNumber(), "the line has no colon and is skipped"});
    if (colonless == kColonlessLinesSkipped) {
      item->kind = LdifItem::kEndOfRecord;
      return 0;
    }
  }
}

}  // namespace hq

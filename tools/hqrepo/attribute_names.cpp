/*
 * Translates between attribute ids and names by searching two keyword tables, one for the metadata
 * vocabulary and one for LDIF. An exporter goes from a vocabulary name to its id and from there to
 * the LDIF name. Table names are UTF-16 and callers use UTF-8, so the text is converted on the
 * way.
 */
#include "tools/hqrepo/attribute_names.h"

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/ldif/ldap_attribute_keywords.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/options/keyword_table.h"

namespace hq::repo {
namespace {

std::string utf8(const KeywordRow& row) {
  std::string text;
  fileio::utf8FromUtf16(std::u16string_view(row.name, row.nameLength), text);
  return text;
}

bool operatorName(const KeywordRow& row) { return utf8(row).rfind("zelOperator", 0) == 0; }

}  // namespace

std::string vocabularyName(uint32_t id) {
  // 0 is what vocabularyId returns for an unknown name, so it must not match a row.
  if (id == 0) return {};
  for (int32_t i = 0; i < kShtcKvrPropertyKeywordCount; ++i)
    if (shtcKvrPropertyKeywords[i].id == id) return utf8(shtcKvrPropertyKeywords[i]);
  return {};
}

uint32_t vocabularyId(std::string_view name) {
  std::u16string name16;
  if (!fileio::appendUtf16FromUtf8(name, name16)) return 0;
  const KeywordRow* row =
      hqKeywordFind(shtcKvrPropertyKeywords, kShtcKvrPropertyKeywordCount, 0, name16.data(), name16.size());
  return row ? row->id : 0;
}

std::string ldifName(uint32_t id, uint32_t groupKind) {
  const KeywordRow* fallback = nullptr;
  for (int32_t i = 0; i < shtcLdapAttributeKeywordCount; ++i) {
    const KeywordRow& row = shtcLdapAttributeKeywords[i];
    if (row.id != id || id == 0 || id == SHTC_ATTR_OBSOLETE) continue;
    // Hatchers want a zelOperator name and other groups a name without that prefix. If no row of
    // the id suits, the first one found is used.
    if (operatorName(row) == (groupKind == SHTC_GROUP_HATCHER)) return utf8(row);
    if (!fallback) fallback = &row;
  }
  return fallback ? utf8(*fallback) : std::string();
}

}  // namespace hq::repo

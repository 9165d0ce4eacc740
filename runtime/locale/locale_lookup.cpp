/*
 * Searches the built-in rows from the start, so the first match wins in both directions. The two
 * lookups by name share findByName() and differ only in the field they return. Out values are
 * written only on success, and the name handed out points into the table itself.
 */
#include "runtime/locale/locale_table.h"

#include "runtime/textutil/text_search.h"
#include "runtime/unicode/case_map.h"

namespace hq {

namespace {

struct LocaleAlias {
  const char16_t* oldName;
  const char16_t* currentName;
};

constexpr uint64_t kAliasLength = 5;
constexpr LocaleAlias kAliases[] = {
    {u"iw_IL", u"he_IL"}, {u"sr_CS", u"sr_RS"}, {u"sh_CS", u"sh_RS"},
    {u"sh_YU", u"sh_RS"}, {u"sr_YU", u"sr_RS"},
};

// "IW_il" becomes he_IL through the caseless alias step and is then found, while "HE_IL" matches
// no alias and fails the exact comparison.
const LocaleRow* findByName(const char16_t* name, uint64_t length) {
  for (const LocaleAlias& alias : kAliases) {
    if (!hqStrEqualNoCase16(name, length, alias.oldName, kAliasLength)) continue;
    name = alias.currentName;
    length = kAliasLength;
    break;
  }
  for (const LocaleRow& row : kLocaleRows)
    if (hqStrEqual16(row.wideName, row.wideNameLength, name, length)) return &row;
  return nullptr;
}

}  // namespace

Status hqLocaleNameFromLcid(uint32_t lcid, const char16_t** name, uint64_t* length) {
  // An identifier of 0 gives kw_GB, which stands before the empty rows that also hold 0.
  for (const LocaleRow& row : kLocaleRows) {
    if (row.lcid != lcid) continue;
    *name = row.wideName;
    *length = row.wideNameLength;
    return 0;
  }
  return HQ_E_LOCALE_NOT_FOUND;
}

Status hqLocaleLcidFromName(const char16_t* name, uint64_t length, uint32_t* lcid) {
  const LocaleRow* row = findByName(name, length);
  if (!row) return HQ_E_LOCALE_NAME_UNKNOWN;
  *lcid = row->lcid;
  return 0;
}

Status hqLocaleIndexFromName(const char16_t* name, uint64_t length, uint32_t* index) {
  const LocaleRow* row = findByName(name, length);
  if (!row) return HQ_E_LOCALE_NAME_UNKNOWN;
  *index = row->index;
  return 0;
}

}  // namespace hq

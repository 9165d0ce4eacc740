/*
 * Scans a keyword table for a name and, for hqKeywordParse, hands the value text to
 * hqTypedValueParse together with the row found.
 */
#include "runtime/options/keyword_table.h"

#include <cstring>

#include "runtime/unicode/case_map.h"

namespace hq {

const KeywordRow* hqKeywordFind(const KeywordRow* rows, int32_t count, uint32_t exactCase, const char16_t* name,
                                uint64_t nameLength) {
  for (int32_t i = 0; i < count; ++i) {
    const KeywordRow& row = rows[i];
    // With equal lengths ensured, memcmp reads within both names, and "Port" cannot match the
    // start of "Ports".
    if (row.nameLength != nameLength) continue;
    bool same = exactCase ? std::memcmp(row.name, name, nameLength * sizeof(char16_t)) == 0
                          : hqStrEqualNoCase16(row.name, nameLength, name, nameLength) != 0;
    if (same) return &row;
  }
  return nullptr;
}

Status hqKeywordParse(Locale* numberParser, const char16_t* name, uint64_t nameLength, const char16_t* valueText,
                      uint64_t valueBytes, const KeywordRow* rows, int32_t count, uint32_t exactCase,
                      uint32_t* outId, TypedValue* outValue) {
  *outId = 0;
  if (outValue) outValue->kind = 0;
  const KeywordRow* row = hqKeywordFind(rows, count, exactCase, name, nameLength);
  if (!row) return HQ_E_OPT_UNKNOWN_KEYWORD;
  *outId = row->id;
  // The id is already set here, so a caller has it even when parsing the value then fails.
  if (!valueText || !outValue) return HQ_OK;
  return hqTypedValueParse(numberParser, row, exactCase, valueText, valueBytes, outValue);
}

}  // namespace hq

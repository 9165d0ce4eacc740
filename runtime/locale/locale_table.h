// The built-in locale table: locale names of the form language_COUNTRY and their Windows locale
// identifiers (LCIDs), so that a locale named in configuration maps to an identifier and back
// without the kernel.
#pragma once

#include <array>
#include <cstdint>

#include "hq/status.h"

namespace hq {

struct LocaleRow {
  uint32_t index;             // the row's position
  char name[8];               // 8-bit, NUL-padded
  uint32_t nameLength;
  char description[32];       // English language and country without blanks: "English_UnitedStates"
  uint32_t descriptionLength;
  char16_t wideName[6];       // the name in UTF-16, NUL-terminated
  uint64_t wideNameLength;
  uint32_t lcid;
  uint32_t spare;
};

inline constexpr uint32_t kLocaleRowCount = 152;
extern const std::array<LocaleRow, kLocaleRowCount> kLocaleRows;

// The UTF-16 name of the first row with the identifier; HQ_E_LOCALE_NOT_FOUND when none.
Status hqLocaleNameFromLcid(uint32_t lcid, const char16_t** name, uint64_t* length);
// After the legacy aliases (iw_IL, sr_CS, sh_CS, sh_YU, sr_YU; caseless), the identifier or index
// of the first row whose name equals the given one exactly (case matters);
// HQ_E_LOCALE_NAME_UNKNOWN when none. The empty rows at the end match an empty name.
Status hqLocaleLcidFromName(const char16_t* name, uint64_t length, uint32_t* lcid);
Status hqLocaleIndexFromName(const char16_t* name, uint64_t length, uint32_t* index);

}  // namespace hq

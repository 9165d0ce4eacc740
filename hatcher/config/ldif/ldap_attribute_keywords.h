// The directory attribute table shared by the LDAP and LDIF configuration sources: attribute
// names, the configuration attribute ids they carry and how their values are read.
#pragma once

#include <cstdint>

#include "hatcher/config/build/config_attribute_ids.h"
#include "runtime/options/keyword_table.h"

namespace hq {

extern const KeywordRow shtcLdapAttributeKeywords[];
extern const int32_t shtcLdapAttributeKeywordCount;  // 55

}  // namespace hq

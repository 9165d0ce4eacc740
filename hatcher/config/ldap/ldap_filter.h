// The search filters of the LDAP configuration source. Every text that comes from outside the
// filter (a hatcher name, host names, the hatcher entry's values) enters it escaped, so that no
// value can change what a filter asks for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/options/typed_option.h"

namespace hq {

// Appends value with the characters a filter value may not hold as they stand ("*", "(", ")",
// "\" and NUL) written as a backslash and two hex digits.
void ldapFilterAppendValue(std::u16string& filter, std::u16string_view value);

// The Server Hatcher entry named name.
std::u16string ldapHatcherFilterByName(std::u16string_view name);

// The Server Hatcher entry of this machine: "localhost" or one of hosts (the local host names,
// then the DNS name).
std::u16string ldapHatcherFilterByHost(const std::vector<std::u16string_view>& hosts);

// The Bridge servers of this machine that belong to the hatcher entry's domain (the first value
// of domain, or none without one) and logical names (each value of logicalNames, or none without
// them). domain and logicalNames may be null.
std::u16string ldapServerFilter(const std::vector<std::u16string_view>& hosts,
                                const TypedOption* domain, const TypedOption* logicalNames);

}  // namespace hq

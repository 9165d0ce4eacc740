// The names a module or extension may be loaded by: "hq" and 1 to 30 lower-case letters or
// digits. Nothing else (no separator, dot or upper case) can reach the file system.
#pragma once

#include <cstdint>
#include <string>

namespace hq {

// The name as 8-bit text when it is a module name, else empty.
std::string moduleNameOf(const char16_t* name, uint32_t length);

}  // namespace hq

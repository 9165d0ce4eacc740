// Who administers the runtime's services and who holds which permission on which reference, as
// the access file states it (docs/rux-access.md).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "hq/status.h"

namespace hq::rux {

struct AccessTable {
  std::set<std::string> administrators;
  std::set<std::tuple<uint32_t, std::string, std::string>> grants;  // permission, user, reference

  bool isAdministrator(const std::string& user) const { return administrators.count(user) != 0; }
  bool isGranted(uint32_t permission, const std::string& user, const std::string& reference) const {
    return grants.count({permission, user, reference}) != 0;
  }
};

// The largest access file read; anything longer is refused.
inline constexpr size_t kAccessFileMaxBytes = 1 << 20;

// Reads the file at `path` into *out, at most one byte more than kAccessFileMaxBytes (so a file
// that grew past it is still refused by the parse): 0, or the errno of the failure.
int readAccessText(const std::string& path, std::string* out);

// Parses the whole text; on a line that is not valid the answer is HQ_E_RUX_ACCESS_FILE_INVALID
// with its number in *badLine, and the table is to be thrown away.
Status parseAccessTable(std::string_view text, AccessTable* out, uint32_t* badLine);

}  // namespace hq::rux

// What a reading of an LDIF file left out: each line skipped and each record dropped, with the
// line it is on, so that a checker can refuse a file that would be served only in part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hq {

struct LdifDrop {
  uint32_t line = 0;
  std::string what;  // "attribute zelPort is not valid", ...
};

struct LdifDrops {
  std::vector<LdifDrop> list;
};

}  // namespace hq

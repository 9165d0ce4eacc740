// Status codes and log message ids of the whole system, defined once.
//
// A status is a 32-bit code, 0 for success. Families: HQ_ (kernel and Rux runtime, 0x803f....,
// log message ids 0x807f....), SHTC_ (Server Hatcher, 0x80bf....), LB_ (load balancing, 0x823f....).
// The rows live in status/*.inc: name, code and the default catalogue text, which is the format
// the kernel applies to a message's arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace hq {

using Status = uint32_t;

enum : Status {
  HQ_OK = 0,
#define HQ_STATUS(name, code, text) name = code,
#include "hq/status/hq.inc"
#include "hq/status/shtc.inc"
#include "hq/status/lb.inc"
#undef HQ_STATUS
};

// Small result codes of the class binding (not catalogue messages).
enum : Status {
  HQ_RC_NO_LOGGER = 2,
  HQ_RC_NO_EVENT = 3,
  HQ_RC_NOT_AUTHORIZED = 6,
  HQ_RC_NO_INSTANCE = 8,
};

// Severities of a status posted to a StatusSink.
enum : uint32_t {
  HQ_SEV_INFO = 1,
  HQ_SEV_2 = 2,
  HQ_SEV_3 = 3,
  HQ_SEV_ERROR = 4,
};

struct StatusRow {
  const char* name;
  Status code;
  const char16_t* text;
};

inline constexpr StatusRow kStatusRows[] = {
#define HQ_STATUS(name, code, text) {#name, code, text},
#include "hq/status/hq.inc"
#include "hq/status/shtc.inc"
#include "hq/status/lb.inc"
#undef HQ_STATUS
};

constexpr bool statusRowsSorted() {
  for (size_t i = 1; i < std::size(kStatusRows); ++i)
    if (kStatusRows[i - 1].code > kStatusRows[i].code) return false;
  return true;
}
static_assert(statusRowsSorted(), "status rows must stay in code order: lookups search them by halves");

// The row of a code, or null for a code the table does not know. Several names may share one
// code (the documents name some codes twice); the first row in the table wins.
constexpr const StatusRow* statusRowFind(Status code) {
  size_t lo = 0, hi = std::size(kStatusRows);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kStatusRows[mid].code < code) lo = mid + 1; else hi = mid;
  }
  return lo < std::size(kStatusRows) && kStatusRows[lo].code == code ? &kStatusRows[lo] : nullptr;
}

}  // namespace hq

// The process's named values and host options. Names under "OSENV." are the environment's, read
// at the time of the call and never written.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hq/status.h"

namespace hq {

class NamedValues {
 public:
  // Each entry is "NAME" (an option) or "NAME=VALUE" (an option and a text value).
  explicit NamedValues(const std::vector<std::string>& options);

  Status set(const char16_t* name, uint32_t length, uint32_t type, const void* value,
             uint64_t size);
  Status get(const char16_t* name, uint32_t length, uint32_t type, void* out, uint64_t* size);
  Status remove(const char16_t* name, uint32_t length);
  bool optionIsSet(const char16_t* name, uint32_t length);

 private:
  struct Value {
    uint32_t type;
    std::string bytes;  // UTF-16 units of a text (no terminator), or the 8 bytes of a pointer
  };

  static Status copyOut(const Value& value, void* out, uint64_t* size);

  std::mutex mutex_;
  std::unordered_map<std::u16string, Value> values_;
  std::unordered_set<std::u16string> options_;
};

}  // namespace hq

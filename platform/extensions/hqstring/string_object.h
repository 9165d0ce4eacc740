// The string object of the hqstring extension: an owned copy of a UTF-16 text.
#pragma once

#include <cstdint>
#include <vector>

#include "hq/hqstring.h"

namespace hq {

class StringObjectImpl final : public StringObject {
 public:
  void release() override { delete this; }
  const char16_t* text() const override { return units_.empty() ? nullptr : units_.data(); }
  uint64_t length() const override { return units_.size(); }
  // False when memory ran out; the object is then empty.
  bool assign(const char16_t* text, uint64_t length);

 private:
  std::vector<char16_t> units_;
};

}  // namespace hq

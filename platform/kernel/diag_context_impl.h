// The calling thread's diagnostic context: a stack of keyed values. Pushed values are the caller's
// (often not text at all: a component reference), so they are kept as given and never read here;
// values set by name are texts and are copied.
#pragma once

#include <string>
#include <vector>

#include "hq/logger.h"

namespace hq {

class DiagContextImpl final : public DiagContext {
 public:
  static DiagContextImpl& ofThisThread();

  uint8_t hqDiagPush(uint32_t r1, uint32_t r2, const char16_t* key, uint32_t keyLength,
                     const char16_t* value) override;
  Status hqDiagPop(const char16_t* key, uint32_t keyLength, const char16_t** oldValue) override;
  Status hqDiagSet(const char16_t* name, uint32_t length, const char16_t* value,
                   uint32_t flags) override;
  const char16_t* hqDiagGet(const char16_t* key, uint32_t keyLength) override;

 private:
  struct Item {
    std::u16string key;
    const char16_t* pushed;  // the caller's value, as pushed
    bool isSet;              // set by name: the value is the copy in text
    std::u16string text;
    const char16_t* value() const { return isSet ? text.c_str() : pushed; }
  };

  Item* findLast(const char16_t* key, uint32_t keyLength);

  std::vector<Item> items_;
};

}  // namespace hq

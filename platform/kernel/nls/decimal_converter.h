// The service's number converter: unsigned decimal text without grouping or sign, whatever the
// option, so that numbers read the same in configuration, protocols and logs on every host and a
// port always fits its 5-unit field.
#pragma once

#include "hq/nls.h"

namespace hq {

class DecimalConverter final : public NumberConverter {
 public:
  // Writes the digits without a NUL; HQ_E_BUFFER_TOO_SMALL with the needed length in outLen and
  // nothing written when they do not fit.
  Status formatWithOption(uint32_t value, uint32_t r1, uint32_t r2, uint32_t option, char16_t* buf,
                          uint64_t cap, uint64_t* outLen) override;
  Status format(uint32_t value, uint32_t r1, uint32_t r2, uint32_t option, char16_t* buf,
                uint64_t cap, uint64_t* outLen) override;
};

}  // namespace hq

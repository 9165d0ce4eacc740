// hqnlsudb: the Unicode character data behind the national-language service's class test.
#pragma once

#include <cstdint>

#include "hq/extension.h"

namespace hq {

// What lib hqnlsudb's entry returns; the service keeps it in its udbExtension cell.
class NlsUnicodeData : public ExtModuleHeader {
 public:
  // One bit per general category of the unit: 0 Lu, 1 Ll, 2 Lt, 3 Mn, 4 Mc, 5 Me, 6 Nd, 7 Nl,
  // 8 No, 9 Zs, 10 Zl, 11 Zp, 12 Cc, 13 Cf, 14 Cs, 15 Co, 16 Cn, 17 Lm, 18 Lo, 19 Pc, 20 Pd,
  // 21 Ps, 22 Pe, 23 Pi, 24 Pf, 25 Po, 26 Sm, 27 Sc, 28 Sk, 29 So.
  virtual uint32_t categoryMask(char16_t unit) = 0;
};

}  // namespace hq

// A launched server's call figures as another process answers them: the count and the seconds,
// split where the input's first unit says. A reading is a finite time no less than 0, and none is read from a
// count that is no decimal number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "balancer/algsupport/remote_calls/lb_admin_interface.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto units = hq::fuzzing::utf16Units(data, size);
  // The first unit says where the count ends in the rest.
  const std::u16string rest = units.empty() ? std::u16string() : std::u16string(units.begin() + 1, units.end());
  const size_t split = units.empty() ? 0 : size_t(units[0]) % (rest.size() + 1);
  const std::u16string calls = rest.substr(0, split);
  const std::u16string seconds = rest.substr(split);
  hq::LbCallFigures figures;
  if (hq::lbalgAddCallFigures(calls, seconds, &figures)) {
    const double milliseconds = hq::lbalgMeanCallTime(figures);
    require(std::isfinite(milliseconds) && milliseconds >= 0);
    for (char16_t unit : calls) require(unit >= u'0' && unit <= u'9');
  } else {
    require(figures.calls == 0 && figures.seconds == 0);
  }
  return 0;
}

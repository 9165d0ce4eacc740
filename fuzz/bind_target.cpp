// What a bind reads from a Rux URI and a credential text, against arbitrary texts: the first
// byte splits the rest into the URI and the credentials (UTF-16 units). A reading that succeeds
// names a host, a port from 1 and a class; a password never comes without a user; a refusal
// always says why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"
#include "platform/rux/serving/bind_target.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<char16_t> units = hq::fuzzing::utf16Units(data + 1, size - 1);
  const size_t split = units.empty() ? 0 : data[0] % (units.size() + 1);
  const std::u16string uri(units.begin(), units.begin() + split);
  const std::u16string credentials(units.begin() + split, units.end());
  hq::rux::BindTarget target;
  std::string why;
  hq::Status status = hq::rux::readBindTarget(uri, credentials, &target, &why);
  if (status != hq::HQ_OK) {
    require(status == hq::HQ_E_INVALID_ARG);
    require(!why.empty());
    return 0;
  }
  require(!target.host.empty());
  require(target.port != 0);
  require(target.password.empty() || !target.user.empty());
  return 0;
}

// The own-login file of the load balancer, as any bytes: a reading names a user made of ASCII only,
// and a refused one leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "balancer/algsupport/credentials/lb_credentials_file.h"
#include "fuzz/fuzz_pool.h"

using hq::fuzzing::require;

namespace {

bool ascii(const std::u16string& text) {
  for (char16_t unit : text)
    if (unit == 0 || unit > 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(size ? reinterpret_cast<const char*>(data) : "", size);
  hq::LbOwnLogin login;
  if (hq::lbalgParseOwnLogin(text, &login) == hq::HQ_OK) {
    require(!login.user.empty() && ascii(login.user) && ascii(login.password));
  } else {
    require(login.user.empty() && login.password.empty());
  }
  return 0;
}

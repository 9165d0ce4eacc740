// GUID text against arbitrary 36-unit texts: a refused text gives HQ_E_INVALID_ARG; an accepted one
// writes back as the same digits (upper case) and reads again as the same GUID.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "runtime/guid/guid_text.h"

using hq::fuzzing::require;

namespace {

char16_t upper(char16_t u) { return u >= u'a' && u <= u'f' ? static_cast<char16_t>(u - 32) : u; }

bool isDashPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the 36 units the routine reads, on the heap so that any read past them is caught.
  std::vector<char16_t> text(hq::kGuidTextLength, u'0');
  std::memcpy(text.data(), data, std::min(size, text.size() * sizeof(char16_t)));
  hq::Guid guid;
  hq::Status status = hq::hqGuidFromText16(text.data(), &guid);
  if (status) {
    require(status == hq::HQ_E_INVALID_ARG);
    return 0;
  }
  std::vector<char16_t> written(hq::kGuidTextLength);
  require(hq::hqGuidToText16(&guid, written.data()) == 0);
  for (size_t i = 0; i < written.size(); ++i)
    require(isDashPosition(i) ? written[i] == u'-' : written[i] == upper(text[i]));
  hq::Guid again;
  require(hq::hqGuidFromText16(written.data(), &again) == 0);
  require(std::memcmp(&guid, &again, sizeof guid) == 0);
  return 0;
}

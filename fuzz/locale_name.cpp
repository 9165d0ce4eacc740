// Locale names from configuration against arbitrary texts: a lookup either fails with
// HQ_E_LOCALE_NAME_UNKNOWN or gives a row whose identifier and index agree, and the row's name
// maps back to an identifier.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_text.h"
#include "fuzz/fuzz_pool.h"
#include "runtime/locale/locale_table.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> name = hq::fuzzing::utf16Units(data, size);
  uint32_t lcid = 0, index = 0;
  hq::Status byLcid = hq::hqLocaleLcidFromName(name.data(), name.size(), &lcid);
  hq::Status byIndex = hq::hqLocaleIndexFromName(name.data(), name.size(), &index);
  require(byLcid == byIndex);
  if (byLcid) {
    require(byLcid == hq::HQ_E_LOCALE_NAME_UNKNOWN);
    return 0;
  }
  require(index < hq::kLocaleRowCount && hq::kLocaleRows[index].lcid == lcid);
  const char16_t* back = nullptr;
  uint64_t backLength = 0;
  require(hq::hqLocaleNameFromLcid(lcid, &back, &backLength) == 0 && backLength <= 5);
  return 0;
}

// The runtime's access file: any bytes must parse or be refused without harm.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rux/access_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hq::rux::AccessTable table;
  uint32_t badLine = 0;
  hq::rux::parseAccessTable(std::string_view(reinterpret_cast<const char*>(data), size), &table,
                            &badLine);
  return 0;
}

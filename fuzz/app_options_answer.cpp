// Fuzz target: the metadata server's answer to the lookup of an application's options. Input
// that is UTF-8 is sent as the server sends it (converted to UTF-16); other input is taken as
// UTF-16 units as they stand. The read stays inside the text, and the options it gives (which go
// onto a command line) never hold U+0000.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_pool.h"  // require
#include "hatcher/config/metadata/metadata_query.h"
#include "platform/extensions/hqfileio/utf8_text.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string answer;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!hq::fileio::appendUtf16FromUtf8(bytes, answer)) {
    answer.assign(size / 2, u'\0');
    if (size / 2) std::memcpy(answer.data(), data, size / 2 * 2);
  }
  std::u16string options;
  if (hq::shtcAppOptionsRead(answer, &options) && !options.empty())
    require(options.find(u'\0') == std::u16string::npos);
  return 0;
}

// The kernel formatter against arbitrary format texts. The first byte picks the capacity; the rest
// is the format as UTF-16LE units. The output buffer is allocated at exactly the capacity, so any
// write past it is caught by AddressSanitizer.
//
// Every directive consumes at most three arguments (width, precision, value). Formats with more
// '%' than the fixed arguments can serve are skipped, so no directive ever reads past them. Every
// pointer argument is one valid text, readable both as UTF-16 and as 8-bit text; the doubles fill
// the floating-point registers.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/kernel/format/wide_format.h"

namespace {

const char16_t kText[] = u"fz\u00e9";
constexpr size_t kMaxDirectives = 14;

hq::Status formatWith(const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                      uint64_t* outLen, ...) {
  va_list args;
  va_start(args, outLen);
  hq::Status s = hq::wideFormatV(fmt, fmtLen, buf, cap, outLen, args);
  va_end(args);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  uint64_t cap = data[0];
  std::vector<char16_t> fmt((size - 1) / 2);
  std::memcpy(fmt.data(), data + 1, fmt.size() * sizeof(char16_t));
  size_t percents = 0;
  for (char16_t c : fmt) percents += c == u'%';
  if (percents > kMaxDirectives) return 0;

  std::vector<char16_t> buf(cap);
  uint64_t outLen = 0;
  const char16_t* t = kText;
  formatWith(fmt.data(), static_cast<uint32_t>(fmt.size()), buf.data(), cap, &outLen,
             1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5,
             t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t,
             t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t);
  return 0;
}

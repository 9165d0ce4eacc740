// Option strings ("-a -b c d") walked as hqstring's tokenNext walks them: every piece lies inside
// the text, starts after an introducer, and the walk always moves on and ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/extensions/hqstring/token_walk.h"
// The walk lives in the hqstring extension's library, which fuzz targets do not link.
#include "platform/extensions/hqstring/token_walk.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> text(size / 2);
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
  const char16_t delimiters[] = {u'-', u'/'};
  uint64_t position = 0;
  hq::TokenSpan piece{};
  while (hq::tokenWalkNext(text.data(), text.size(), delimiters, 2, &position, &piece)) {
    if (piece.start + piece.length > text.size() || position < piece.start + piece.length) std::abort();
    if (piece.length && (text[piece.start] == u'-' || text[piece.start] == u'/')) std::abort();
    if (piece.start == 0) std::abort();  // a piece always follows an introducer
  }
  if (position != text.size()) std::abort();
  return 0;
}

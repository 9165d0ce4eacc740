// A stored peer URI as any UTF-16 text, through the administration adapter's removal of the
// trusted-connection option: no option token of the result is that option, the part before the
// options is kept, nothing else is dropped, and a second removal changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "balancer/processor/adapter/lb_adapter.h"
#include "fuzz/fuzz_pool.h"

using hq::fuzzing::require;

namespace {

bool trusted(std::u16string_view token) {
  constexpr std::u16string_view kWord = u"trustedzel";
  if (token.size() != kWord.size()) return false;
  for (size_t i = 0; i < token.size(); ++i) {
    char16_t c = token[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string uri(size / 2, u'\0');
  for (size_t i = 0; i < uri.size(); ++i) uri[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  const std::u16string bound = hq::lbAdapterStripTrusted(uri);
  require(bound.size() <= uri.size());
  const size_t query = uri.find(u'?');
  if (query == std::u16string::npos) {
    require(bound == uri);
    return 0;
  }
  require(bound.compare(0, query + 1, uri, 0, query + 1) == 0);
  std::u16string_view options = std::u16string_view(bound).substr(query + 1);
  size_t kept = 0;
  for (size_t start = 0;;) {
    const size_t comma = options.find(u',', start);
    const std::u16string_view token = options.substr(start, comma == std::u16string_view::npos ? comma : comma - start);
    require(!trusted(token));
    kept += token.size();
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  size_t given = 0;
  std::u16string_view original = std::u16string_view(uri).substr(query + 1);
  for (size_t start = 0;;) {
    const size_t comma = original.find(u',', start);
    const std::u16string_view token = original.substr(start, comma == std::u16string_view::npos ? comma : comma - start);
    if (!trusted(token)) given += token.size();
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  require(kept == given);
  require(hq::lbAdapterStripTrusted(bound) == bound);
  return 0;
}

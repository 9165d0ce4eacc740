// The option-line tokenizer against arbitrary lines. The first byte picks the flags; the rest is
// the line as UTF-16 units, in a buffer of exactly its length. Whatever the line, a failure must
// leave the caller's list as it was, and every node made must be freed with the list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_text.h"
#include "fuzz/fuzz_pool.h"
#include "runtime/tokenizer/option_token.h"

using hq::fuzzing::FuzzPool;
using hq::fuzzing::require;

namespace {

constexpr uint32_t kFlags[] = {hq::HQ_OPTTOK_NO_BRACE_GROUP, hq::HQ_OPTTOK_REST_IS_VALUE,
                               hq::HQ_OPTTOK_KEEP_CASE, hq::HQ_OPTTOK_PREPEND};

void checkNodes(const hq::OptionToken* list) {
  for (const hq::OptionToken* node = list; node; node = node->next) {
    require(node->name[node->nameLength] == u'\0');
    require(node->valueCount >= 0);
    for (int32_t i = 0; i < node->valueCount; ++i)
      require(node->values[i].text[node->values[i].length] == u'\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t flags = 0;
  for (size_t i = 0; i < 4; ++i)
    if (data[0] & (1u << i)) flags |= kFlags[i];
  std::vector<char16_t> line = hq::fuzzing::utf16Units(data + 1, size - 1);

  FuzzPool pool;
  hq::OptionToken* list = nullptr;
  uint32_t seedLength = 1;
  require(hq::hqOptTokenize(&list, u"X", &seedLength, 0, &pool) == hq::HQ_OK);
  hq::OptionToken* seed = list;
  size_t blocks = pool.live();

  uint32_t length = static_cast<uint32_t>(line.size());
  hq::Status status = hq::hqOptTokenize(&list, line.data(), &length, flags, &pool);
  if (status != hq::HQ_OK) {
    require(list == seed && seed->next == nullptr && pool.live() == blocks);
    require(length <= line.size());
  } else {
    require(length == line.size());
    checkNodes(list);
  }
  hq::hqOptTokListFree(list, &pool);
  require(pool.live() == 0);
  return 0;
}

// Fuzz target: a metadata server's answer read by hqeomres with the configuration's vocabulary.
// Input that is UTF-8 is sent as the server sends it (converted to UTF-16); other input is taken
// as UTF-16 units as they stand (unpaired surrogates, odd lengths). A read must stay inside the
// text, every reference must carry a group of the same set, and the set (or a refusal) must leave
// nothing behind in the pool.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_pool.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/option_reference.h"
#include "platform/extensions/hqeomres/eomres_reader.h"
#include "platform/extensions/hqfileio/utf8_text.h"

using hq::fuzzing::require;

namespace {

bool inSet(hq::TypedOptionGroup** set, const hq::TypedOptionGroup* group) {
  for (hq::TypedOptionGroup** g = set; *g; ++g)
    if (*g == group) return true;
  return false;
}

// The options whose values name groups: HatcherRefID, ServerRefID, LogicalServerRefID,
// TCPIPConnectionRefID, ServerContextRefID.
bool isReference(uint32_t id) { return id == 13 || id == 19 || id == 36 || id == 42 || id == 126; }

void checkReferences(hq::TypedOptionGroup** set) {
  for (hq::TypedOptionGroup** g = set; *g; ++g)
    for (int32_t i = 0; i < (*g)->entryCount; ++i) {
      const hq::TypedOption* option = (*g)->entries[i];
      for (int32_t v = 0; isReference(option->id) && v < option->valueCount; ++v)
        if (const hq::TypedOptionGroup* target = hq::shtcReferencedGroup(option->values[v]))
          require(inSet(set, target));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  uint32_t answerBytes = 0;
  if (hq::fileio::appendUtf16FromUtf8(bytes, text)) {
    answerBytes = uint32_t(text.size() * 2);
  } else {
    text.assign(size / 2 + 1, u'\0');
    if (size) std::memcpy(text.data(), data, size);
    answerBytes = uint32_t(size);
  }
  hq::fuzzing::FuzzPool pool;
  hq::EomresRequest request;
  request.pool = &pool;
  request.answer = text.data();
  request.answerBytes = answerBytes;
  request.keywords = hq::shtcKvrPropertyKeywords;
  request.keywordCount = hq::kShtcKvrPropertyKeywordCount;
  hq::TypedOptionGroup** set = nullptr;
  int32_t count = 0;
  const hq::Status status = hq::eomres::readResults(request, &set, &count);
  require((status == hq::HQ_OK) == (set != nullptr));
  if (set) {
    require(count > 0 && set[count] == nullptr);
    checkReferences(set);
    hq::hqTypedOptionSetFree(&pool, set);
  }
  require(pool.live() == 0);
  return 0;
}

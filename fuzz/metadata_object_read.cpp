// The object service's reader of the metadata server's object reads against arbitrary answers
// (UTF-16 units; an odd first byte wraps them in an Objects element, so that the fuzzer reaches
// the objects sooner). A read either is refused with its status or gives an object with an Id
// first, and every association item is an object of the same read.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"
#include "platform/rux/metadata/object_read.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<char16_t> units = hq::fuzzing::utf16Units(data + 1, size - 1);
  std::u16string answer(units.begin(), units.end());
  if (data[0] & 1) answer = u"<Objects>" + answer + u"</Objects>";
  hq::rux::ObjectRead read;
  std::string why;
  hq::Status status = hq::rux::readObjectAnswer(answer, &read, &why);
  if (status != hq::HQ_OK) {
    require(status == hq::HQ_E_METADATA_ANSWER && !why.empty());
    return 0;
  }
  require(!read.objects.empty() && read.objects.front().attribute(u"Id"));
  std::set<const hq::rux::ReadObject*> held;
  for (const hq::rux::ReadObject& object : read.objects) held.insert(&object);
  for (const hq::rux::ReadObject& object : read.objects)
    for (const auto& [name, items] : object.associations)
      for (const hq::rux::ReadObject* item : items) require(item && held.count(item));
  return 0;
}

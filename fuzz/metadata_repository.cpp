// Fuzz target: the metadata server's repository reader on arbitrary file text. Whatever it reads
// is checked, written and read back, and must come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/metaserver/repository/meta_repository.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hq::meta::Repository repository;
  std::string error;
  if (!hq::meta::readRepository(std::string_view(reinterpret_cast<const char*>(data), size), &repository, &error))
    return 0;
  if (!hq::meta::checkRepository(repository, &error)) return 0;  // names the reader takes but XML writing refuses
  const std::string text = hq::meta::writeRepository(repository);
  hq::meta::Repository back;
  if (!hq::meta::readRepository(text, &back, &error)) abort();
  if (back.objects.size() != repository.objects.size() || back.name != repository.name) abort();
  for (size_t i = 0; i < back.objects.size(); ++i) {
    const hq::meta::MetaObject& a = repository.objects[i];
    const hq::meta::MetaObject& b = back.objects[i];
    if (a.type != b.type || a.id != b.id || a.attributes != b.attributes || a.properties != b.properties ||
        a.associations != b.associations)
      abort();
  }
  return 0;
}

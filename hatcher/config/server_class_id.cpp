#include "hatcher/config/server_class_id.h"

#include <cstring>

#include "hatcher/config/server_def.h"
#include "hq/text.h"
#include "runtime/guid/guid_text.h"

namespace hq {

// The reader takes exactly 36 units and may leave a part written when it fails, so the length
// is checked first and the result is kept only when the whole text read.
void shtcServerClassId(const ServerDef* def, uint8_t out[16]) {
  std::memset(out, 0, 16);
  const char16_t* text = def ? def->classId : nullptr;
  if (!text || textLength(text) != kGuidTextLength) return;
  Guid guid{};
  if (hqGuidFromText16(text, &guid) == HQ_OK) std::memcpy(out, &guid, 16);
}

}  // namespace hq

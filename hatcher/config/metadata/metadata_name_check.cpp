// Names and ids go into the quoted values of a search expression as they stand, so one holding a
// quote, an apostrophe, or a character that ends an element or a predicate would change the
// query: such a name is refused before any query is built.
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {

bool shtcMetadataNameSafe(std::u16string_view name) {
  return name.find_first_of(u"'\"<&]") == std::u16string_view::npos;
}

Status shtcMetadataNameCheck(HatcherState* state, std::u16string_view name) {
  if (shtcMetadataNameSafe(name)) return HQ_OK;
  HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_E_KVR_UNSAFE_NAME, int(name.size()), name.data());
  return SHTC_E_KVR_UNSAFE_NAME;
}

}  // namespace hq

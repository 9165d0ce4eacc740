/*
 * Looks message texts up in the status table; an unknown id gives null.
 */
#include "platform/kernel/nls/status_catalogue.h"

namespace hq {

const char16_t* StatusCatalogue::messageText(uint32_t msgId) {
  const StatusRow* row = statusRowFind(msgId);
  return row ? row->text : nullptr;
}

}  // namespace hq

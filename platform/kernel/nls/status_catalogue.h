// The service's message object: the catalogue text of a message id from the status table.
#pragma once

#include "hq/nls.h"

namespace hq {

class StatusCatalogue final : public MessageCatalogue {
 public:
  const char16_t* messageText(uint32_t msgId) override;
};

}  // namespace hq

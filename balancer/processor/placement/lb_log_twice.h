// A status a placement meets on its way is written twice: once marked as an error, once plain.
#pragma once

#include "hq/status.h"
#include "runtime/frame/log.h"

namespace hq {

inline void lbLogTwice(Logger* logger, Status status) {
  HQ_LOG_MSG_ERROR(logger, LOG_ERROR, status);
  HQ_LOG_MSG(logger, LOG_ERROR, status);
}

}  // namespace hq

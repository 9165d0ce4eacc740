/*
 * Writes the repeated-attribute notice, narrowing both lengths to int and putting an empty text
 * for a null kept value.
 */
#include "hatcher/config/config_messages.h"

#include "runtime/frame/log.h"

namespace hq {

void shtcLogDuplicate(Logger* logger, const char16_t* name, uint64_t nameLength, const char16_t* kept,
                      uint64_t keptLength) {
  HQ_LOG_MSG(logger, LOG_INFO, SHTC_MSG_CONFBUILD_220, int(nameLength), name, int(keptLength),
             kept ? kept : u"");
}

}  // namespace hq

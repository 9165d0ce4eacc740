/*
 * Finds the log channel by name through the kernel's logger service; with no kernel or service
 * yet, null.
 */
#include "platform/rux/metadata/metadata_log.h"

#include "hq/kernel.h"
#include "runtime/frame/module_frame.h"

namespace hq::rux {

Logger* metadataLogger() {
  static constexpr char16_t kName[] = u"Rux.Metadata";
  if (!hqKernel || !hqKernel->loggerService()) return nullptr;
  return hqKernel->loggerService()->hqLoggerByName(kName, sizeof kName / 2 - 1);
}

}  // namespace hq::rux

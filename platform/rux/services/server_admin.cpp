#include "platform/rux/services/server_admin.h"

namespace hq::rux {

Status ServerAdmin::continueServer(CompRef*, CallCtx*, uint64_t) { return HQ_E_NOT_SUPPORTED; }
Status ServerAdmin::deferredStopServer(CompRef*, CallCtx*, uint64_t) { return HQ_E_NOT_SUPPORTED; }
Status ServerAdmin::listClients(CompRef*, CallCtx*, uint64_t, RuxArray**, RuxArray**, RuxArray**) {
  return HQ_E_NOT_SUPPORTED;
}
Status ServerAdmin::pauseServer(CompRef*, CallCtx*, uint64_t) { return HQ_E_NOT_SUPPORTED; }
Status ServerAdmin::resetPerformanceCounters(CompRef*, CallCtx*, uint64_t) {
  return HQ_E_NOT_SUPPORTED;
}
Status ServerAdmin::stopServer(CompRef*, CallCtx*, uint64_t) { return HQ_E_NOT_SUPPORTED; }
Status ServerAdmin::cacheFlush(CompRef*, CallCtx*, uint64_t) { return HQ_E_NOT_SUPPORTED; }

}  // namespace hq::rux

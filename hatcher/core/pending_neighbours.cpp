// Until launched servers register, none listens for a reconnect.
#include "hatcher/core/pending_neighbours.h"

#include "hq/rux.h"

namespace hq {

Status shtcCbReconnectListen(HatcherCallbacks*, CallCtx*, const uint8_t*, uint32_t*) {
  return SHTC_E_CONTEXT_503;
}

}  // namespace hq

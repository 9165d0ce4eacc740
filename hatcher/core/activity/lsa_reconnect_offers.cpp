/*
 * Decides whether a definition is a reconnect offer of the launched server with the given 16-byte
 * key, and counts such offers by walking a port's whole server list.
 */
#include "hatcher/core/activity/lsa_reconnect_offers.h"

#include <cstring>

#include "hatcher/config/server_def.h"
#include "hatcher/core/start/listen_port.h"

namespace hq {

bool shtcLsaOfferOf(const ServerDef* def, const uint8_t key[16]) {
  return def->isReconnect && def->readyEvent && std::memcmp(def->launchedKey, key, 16) == 0;
}

int32_t shtcLsaOfferCount(const ListenPort* port, const uint8_t key[16]) {
  int32_t count = 0;
  for (const ServerDef* def = port->servers; def; def = def->next)
    if (shtcLsaOfferOf(def, key)) ++count;
  return count;
}

}  // namespace hq

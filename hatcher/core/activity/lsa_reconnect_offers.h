// Reconnect offers: the reconnect definitions GetServerURI puts on a launched server's listen
// port, one per object a client may come back for. The Bridge serves each once; the server ends
// them with EndReconnect. The port's list is read under listenPortLock, changed under it held
// exclusively.
#pragma once

#include <cstdint>

namespace hq {

struct ListenPort;
struct ServerDef;

// Offers one launched server may have waiting at once: a server asking for URIs without end
// cannot grow the configuration's pool without end.
inline constexpr int32_t SHTC_LSA_RECONNECT_MAX = 16;

// True when def is an offer (a reconnect definition with its ready event) of the launched server
// whose key is given.
bool shtcLsaOfferOf(const ServerDef* def, const uint8_t key[16]);

// The offers of that server on the port.
int32_t shtcLsaOfferCount(const ListenPort* port, const uint8_t key[16]);

}  // namespace hq

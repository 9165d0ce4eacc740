// The listener of a listen port beyond its open: the flags it is made with, starting it, and the
// pause of a port whose one-client server is being started (its listener given up until the
// conversation ends without a server, or the server ends).
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class StatusSink;

struct HatcherState;
struct ListenPort;
struct ServerDef;

// The listener flags of the port: TLS when any protocol of the port wants it under the
// configuration's SSL options, and the Operator option.
uint32_t shtcListenPortFlags(const ListenPort* port);

// Posts why a listener for port could not be made (the listener's systemError: the system's error
// number, or HQ_SYSERR_ADDRESS_IN_USE): the port, the system's reason and what mends it, so that
// the refusal an operator reads needs no debug level to be understood.
void shtcListenFailurePost(StatusSink* sink, uint16_t port, uint32_t systemError);

// Starts the port's listener and marks it listening.
Status shtcListenPortStart(ListenPort* port, uint32_t first, uint32_t second);

// A shared server under a fixed identity that owns its port (a port lock, no port slots, no
// cluster or pool, not one process per client) serves one client at a time there: the port gives
// up its listener while that client's server is being started.
bool shtcServerPausesPort(const ListenPort* port, const ServerDef* def);

// Gives a paused port its listener back, made as its open made it, and starts it; under the
// port's lock, with the lines that say so (def: whose port it is).
void shtcListenPortReturn(HatcherState* state, ListenPort* port, const ServerDef* def);

}  // namespace hq

// One TCP port the Server Hatcher listens on (ListenPort), with the server definitions reached
// through it, and the operations on the configuration's ports.
#pragma once

#include <cstdint>

#include "hatcher/config/port_listener.h"
#include "hatcher/config/port_servers.h"
#include "hatcher/config/record_tag.h"
#include "hq/call_ctx.h"
#include "hq/host_lock.h"
#include "hq/hqruxsam.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct HatcherCallbacks;
struct HatcherConfig;
struct HatcherState;
struct ServerDef;

// Option bit 0 of an open: the port of the Operator connection (server definitions may not use it).
inline constexpr uint8_t SHTC_PORT_OPTION_OPERATOR = 1;

struct ListenPort {
  uint32_t tag = SHTC_RECORD_TAG;
  Status (*destroy)(ListenPort* port);  // shtcListenPortFree
  ListenPort* next;                     // next port of the configuration's listenPorts
  ListenPort* previous;                 // the one before, so that a port leaves the list at once
  HatcherConfig* config;
  uint16_t port;
  const char16_t* service;              // the service name the port came from (not owned)
  HostLock* portLock;
  Listener* listener;
  ServerDef* servers;                   // linked through ServerDef::next
  ServerDef* lastServer;                // where the next server joins
  ServerNameIndex serverNames;          // the servers by id, beside the list
  uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT];  // one flag per ListenProtocol kind (HQ_PROTO_...)
  uint8_t ownPort;
  uint8_t listening;
  uint8_t operatorOption;
};

// Opens port for protocol kind on the state's current configuration: one record per port number,
// its listener made (not started) or made again with the wider set of protocols. Runs while the
// configuration is being made, or with the configuration's listenPortLock held exclusively.
// SHTC_E_PORT_IN_USE (posted, severity 2) for a port marked as the hatcher's own,
// SHTC_E_LISTENER_FAILED when no listener can be made (the record and its servers are destroyed).
Status shtcListenPortOpen(HatcherState* state, uint16_t port, const char16_t* service, uint32_t kind,
                          uint8_t options, ListenPort** out, StatusSink* sink);

// The destroy entry: unlinks the port from its configuration, destroys its server definitions,
// its lock and its listener, and frees the record. Returns 0.
Status shtcListenPortFree(ListenPort* port);


// The hosting program's isPortActive callback: 1 when the hatcher's own Bridge port (or, without
// one, its Operator port) listens; starts that port's listener when it does not yet.
uint8_t shtcCbIsPortActive(HatcherCallbacks* block, StatusSink* sink);

}  // namespace hq

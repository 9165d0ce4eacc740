// One TCP port the Server Hatcher listens on (ListenPort), with the server definitions reached
// through it.
#pragma once

#include <cstdint>

#include "hatcher/config/record_tag.h"
#include "hq/host_lock.h"
#include "hq/hqruxsam.h"
#include "hq/status.h"

namespace hq {

struct HatcherConfig;
struct ServerDef;

struct ListenPort {
  uint32_t tag = SHTC_RECORD_TAG;
  Status (*destroy)(ListenPort* port);  // shtcListenPortFree
  ListenPort* next;                     // next port of the configuration's listenPorts
  HatcherConfig* config;
  uint16_t port;
  char16_t* service;
  HostLock* portLock;
  Listener* listener;
  ServerDef* servers;                   // linked through ServerDef::next
  uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT];  // one flag per ListenProtocol kind (HQ_PROTO_...)
  uint8_t ownPort;
  uint8_t listening;
  uint8_t operatorOption;
};

}  // namespace hq

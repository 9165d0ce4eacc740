// The ports of a configuration: its listenPorts list (newest first) and, beside it, a table by port
// number, so that finding, adding and removing a port costs the same with ten ports or ten
// thousand. Every change of the list goes through these calls, which keep the two in step.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

struct HatcherConfig;
struct ListenPort;

// Numbers are looked up in pages of 256, made from the configuration's pool as numbers are used.
inline constexpr uint32_t SHTC_PORT_PAGE_SIZE = 256;
struct ListenPortTable {
  ListenPort** pages[65536 / SHTC_PORT_PAGE_SIZE];
};

// Puts port (its number set) at the head of config's listenPorts and records it under its number.
// HQ_E_NOMEM when no page could be made; the port is then not linked.
Status shtcListenPortLink(HatcherConfig* config, ListenPort* port);

// Takes port off its configuration's list and table; a port that is not linked is left alone.
void shtcListenPortUnlink(ListenPort* port);

// The port of config with that number, or null.
ListenPort* shtcListenPortFind(const HatcherConfig* config, uint16_t number);

// Gives a linked port another number (the Connect Back port learns the number the system chose).
// HQ_E_NOMEM when no page could be made; the port keeps its number then.
Status shtcListenPortRenumber(ListenPort* port, uint16_t number);

}  // namespace hq

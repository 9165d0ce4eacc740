/*
 * Keeps a doubly linked list of ports in step with a two-level table by port number. Lookups and
 * removals go through slotOf, which makes nothing, while linking and renumbering go through
 * makeSlot, which may allocate. No locking is done here, so callers must keep other threads off
 * the configuration's ports.
 */
#include "hatcher/core/start/listen_port_table.h"

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/start/listen_port.h"

namespace hq {
namespace {

// The quotient picks the page and the remainder the slot: 1433 is page 5, slot 153. Null means
// that no port was ever filed in that page.
ListenPort** slotOf(const HatcherConfig* config, uint16_t number) {
  ListenPort** page = config->portTable ? config->portTable->pages[number / SHTC_PORT_PAGE_SIZE] : nullptr;
  return page ? &page[number % SHTC_PORT_PAGE_SIZE] : nullptr;
}

// The slot of the number, its page made when needed; null when memory ran out.
ListenPort** makeSlot(HatcherConfig* config, uint16_t number) {
  if (!config->portTable && !(config->portTable = poolNew<ListenPortTable>(config->pool))) return nullptr;
  ListenPort**& page = config->portTable->pages[number / SHTC_PORT_PAGE_SIZE];
  if (!page && !poolArrayGrow(config->pool, page, 0, SHTC_PORT_PAGE_SIZE)) return nullptr;
  return &page[number % SHTC_PORT_PAGE_SIZE];
}

// The head has no previous either, so it is recognised by the configuration's list pointer.
bool isLinked(const ListenPort* port) { return port->previous || port->config->listenPorts == port; }

}  // namespace

// The slot comes first because making it is the one step that can fail; until then nothing has
// changed. The number should be free, as a port already filed under it would lose its slot.
Status shtcListenPortLink(HatcherConfig* config, ListenPort* port) {
  ListenPort** slot = makeSlot(config, port->port);
  if (!slot) return HQ_E_NOMEM;
  *slot = port;
  port->previous = nullptr;
  port->next = config->listenPorts;
  if (port->next) port->next->previous = port;
  config->listenPorts = port;
  return HQ_OK;
}

void shtcListenPortUnlink(ListenPort* port) {
  HatcherConfig* config = port->config;
  if (!isLinked(port)) return;
  if (port->previous) port->previous->next = port->next;
  else config->listenPorts = port->next;
  if (port->next) port->next->previous = port->previous;
  // With both links cleared and the head moved on, a second call finds the port not linked and
  // returns.
  port->next = port->previous = nullptr;
  ListenPort** slot = slotOf(config, port->port);
  // The slot is cleared just when it still holds this port, since another one may have been filed
  // under the number.
  if (slot && *slot == port) *slot = nullptr;
}

ListenPort* shtcListenPortFind(const HatcherConfig* config, uint16_t number) {
  ListenPort** slot = slotOf(config, number);
  return slot ? *slot : nullptr;
}

Status shtcListenPortRenumber(ListenPort* port, uint16_t number) {
  HatcherConfig* config = port->config;
  ListenPort** slot = makeSlot(config, number);
  if (!slot) return HQ_E_NOMEM;
  // The old slot is emptied before the new one is filled, so renumbering to the same number still
  // leaves the port filed. Its place in the list does not change.
  ListenPort** old = slotOf(config, port->port);
  if (old && *old == port) *old = nullptr;
  *slot = port;
  port->port = number;
  return HQ_OK;
}

}  // namespace hq

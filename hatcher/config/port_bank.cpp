/*
 * Lends out a fixed set of ports and takes them back, by queueing the address of each port's array
 * slot instead of the number. Creating makes the queue and the array, adding fills a slot and
 * queues it, and taking and returning only move slot pointers. Creation therefore has to come
 * before adding.
 */
#include "hatcher/config/port_bank.h"

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqequ.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

Logger* logger(HatcherConfig* config) { return config->hatcher ? config->hatcher->logger : nullptr; }

}  // namespace

Status shtcPortBankCreate(HatcherConfig* config, int32_t count, StatusSink* sink) {
  config->portBankCount = count;
  if (count <= 0) return HQ_OK;
  if (!config->portBank) {
    EquQueueAttrs attrs;
    attrs.capacity = static_cast<uint32_t>(count);
    config->portBank = config->queueExtension
                           ? config->queueExtension->queueCreate(&attrs, sink, "PortBankQueue")
                           : nullptr;
  }
  if (!config->portBankPorts)
    config->portBankPorts = static_cast<uint32_t*>(
        config->pool->hqPoolAlloc(uint64_t(count) * sizeof(uint32_t), HQ_POOL_ZERO));
  // Whichever of the two was made stays in the configuration when the other failed;
  // shtcPortBankDestroy copes with either being null.
  if (config->portBank && config->portBankPorts) return HQ_OK;
  HQ_LOG_MSG_ERROR(logger(config), LOG_ERROR, HQ_E_NOMEM);
  return HQ_E_NOMEM;
}

Status shtcPortBankAdd(HatcherConfig* config, int32_t index, uint16_t port) {
  // Valid indexes run from 0 to the count less one: with 3 ports, index 3 is refused.
  if (index < 0 || index >= config->portBankCount || !config->portBank) return HQ_E_INVALID_ARG;
  uint32_t* slot = &config->portBankPorts[index];
  *slot = port;
  if (port == 0) {
    // Handing out 0 would make the reconnect listen bind a port of the system's choice that the
    // bank then takes back as its own.
    HQ_LOG_TEXT(logger(config), LOG_WARN, "Port bank connection %d has no port; it is not used", index);
    return HQ_OK;
  }
  HQ_LOG_TEXT(logger(config), LOG_TRACE, "Adding port %u to port bank", uint32_t(port));
  // The queue gets the slot's address, so the array must not move while the queue exists.
  Status status = config->portBank->put(0, slot, 1);
  if (status != HQ_OK) HQ_LOG_MSG_ERROR(logger(config), LOG_ERROR, status);
  return status;
}

uint32_t* shtcPortBankTake(HatcherConfig* config) {
  if (!config->portBank) return nullptr;
  return static_cast<uint32_t*>(config->portBank->take(0, 1));
}

Status shtcPortBankReturn(HatcherConfig* config, uint32_t* slot) {
  if (!config->portBank || !slot) return HQ_E_INVALID_ARG;
  return config->portBank->put(0, slot, 1);
}

void shtcPortBankDestroy(HatcherConfig* config) {
  // The queue goes first because its entries point into the array freed below.
  if (config->portBank) config->portBank->destroy();
  config->portBank = nullptr;
  poolRelease(config->pool, config->portBankPorts);
  config->portBankCount = 0;
}

}  // namespace hq

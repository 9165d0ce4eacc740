#include "hatcher/core/bridge/reconnect_listen.h"

#include <atomic>
#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/port_bank.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launched_server_ref.h"
#include "hq/host_map.h"
#include "hq/rux.h"
#include "hq/socket_service.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// LoadBalance's exceptions.
constexpr RuxUuid kLoadBalanceError = ruxUuidFromText("4F97A569-ED42-4D01-BC46-2F0FB73CDF6E");
constexpr uint32_t kLoadBalanceErrorCode = 0x8004700a;
constexpr RuxUuid kNoReconnectPorts = ruxUuidFromText("94FFCAE4-B10D-41B6-864B-0F89A515BE74");
constexpr uint32_t kNoReconnectPortsCode = 0x80047008;

// A port the system chooses, IPv6 first; the port is not kept open: the server listens on it.
Status systemPort(HatcherState* state, uint32_t* port) {
  SocketService* sockets = state->sockets;
  uint16_t chosen = 0;
  HQ_LOG_TEXT(state->logger, LOG_DEBUG, "Attempting to set up listen on IPv6 socket");
  Status status = sockets ? sockets->systemPort(HQ_SOCKET_IPV6, &chosen) : HQ_E_NOT_SUPPORTED;
  if (status != HQ_OK) {
    HQ_LOG_TEXT(state->logger, LOG_DEBUG, "Unable to use IPv6, trying IPv4");
    status = sockets ? sockets->systemPort(HQ_SOCKET_IPV4, &chosen) : HQ_E_NOT_SUPPORTED;
  }
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return HQ_E_LB_SERVER_IN_USE;
  }
  *port = chosen;
  return HQ_OK;
}

// The launched server's port: a bank slot (kept in its reconnect port cell) or the system's.
// A server that holds a slot already is refused: one reconnect listen at a time.
Status takePort(HatcherConfig* config, CallCtx* context, ChildRec* child, uint32_t** slot, uint32_t* port) {
  HatcherState* state = config->hatcher;
  std::atomic_ref<uint32_t*> cell(child->reconnectPort);
  if (cell.load()) return context->callStatus->raiseWith(context, kLoadBalanceError, kLoadBalanceErrorCode);
  if (!config->portBank) {
    if (!config->sslOptions) return HQ_E_LB_SERVER_IN_USE;
    return systemPort(state, port);
  }
  uint32_t* taken = shtcPortBankTake(config);
  // Every bank port is out: the server cannot be offered one, which is what its client is told.
  if (!taken) return HQ_E_LB_NO_RECONNECT_PORTS;
  uint32_t* none = nullptr;
  if (!cell.compare_exchange_strong(none, taken)) {
    shtcPortBankReturn(config, taken);
    return context->callStatus->raiseWith(context, kLoadBalanceError, kLoadBalanceErrorCode);
  }
  HQ_LOG_TEXT(state->logger, LOG_TRACE, "Obtaining port %u from port bank for reconnect listen.", *taken);
  *slot = taken;
  *port = *taken;
  return HQ_OK;
}

Status beginListen(CallCtx* context, ChildRec* child, uint32_t port) {
  LaunchedServerRef* server = child->serverRef;
  if (!server) return context->callStatus->raiseWith(context, kLoadBalanceError, kLoadBalanceErrorCode);
  Status status = server->beginReconnectListen(context, port);
  if (status == HQ_E_RUX_NO_INTERFACE)
    return context->callStatus->raiseWith(context, kNoReconnectPorts, kNoReconnectPortsCode);
  return status == HQ_OK ? HQ_OK : HQ_E_LAUNCHED_SERVER_ERROR;
}

}  // namespace

Status shtcReconnectListen(HatcherConfig* config, CallCtx* context, const uint8_t key[16], uint32_t* port) {
  HatcherState* state = config->hatcher;
  MapNode* node = state->launchedServers->hqMapFind(HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(key), 16);
  if (!node) return SHTC_E_CONTEXT_503;
  auto* child = static_cast<ChildRec*>(node->value);
  uint32_t* slot = nullptr;
  uint32_t chosen = 0;
  Status status = takePort(config, context, child, &slot, &chosen);
  if (status == HQ_OK) status = beginListen(context, child, chosen);
  if (status == HQ_OK) {
    *port = chosen;
  } else if (slot) {
    uint32_t* mine = slot;
    // Given back only while the cell still holds it: the server's own return may have been first.
    if (std::atomic_ref<uint32_t*>(child->reconnectPort).compare_exchange_strong(mine, nullptr)) {
      shtcPortBankReturn(config, slot);
      HQ_LOG_TEXT(state->logger, LOG_TRACE, "Returning port %u to port bank due to error", chosen);
    }
  }
  state->launchedServers->hqMapUnhold(node);
  return status;
}

Status shtcCbReconnectListen(HatcherCallbacks* block, CallCtx* context, const uint8_t serverUuid[16],
                             uint32_t* port) {
  uint8_t key[16];
  std::memcpy(key, serverUuid, sizeof key);
  HatcherConfig* config = block->state->config;
  if (!config) return SHTC_E_CONTEXT_503;
  return shtcReconnectListen(config, context, key, port);
}

}  // namespace hq

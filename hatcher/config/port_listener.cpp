/*
 * Creates, starts and revives the listener of a listen port, and turns a failed listen into a
 * message for the operator. The port's protocols and the configuration's SSL options decide the
 * listener flags, and a successful start sets the listening mark. A port that gave up its listener
 * gets it back through shtcListenPortReturn, which works under the port lock and creates a
 * listener only if none is left.
 */
#include "hatcher/config/port_listener.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hq/hqruxsam.h"
#include "hq/text.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

bool usesTls(const HatcherConfig* config, uint32_t kind) {
  // Without SSL options no protocol uses TLS; with them only these three do.
  return config->sslOptions &&
         (kind == HQ_PROTO_BRIDGE || kind == HQ_PROTO_CONNECT_BACK || kind == HQ_PROTO_OPERATOR);
}

Status listenAgain(HatcherState* state, ListenPort* port) {
  // A port already listening is left alone, so a second return changes nothing. If creation yields
  // null, the start call below reports SHTC_E_LISTENER_FAILED.
  if (port->listener && port->listening) return HQ_OK;
  if (!port->listener && state->listener)
    port->listener = state->listener->createListener(
        state->hostName, state->hostName ? static_cast<uint32_t>(state->hostNameLength) : 0, port->port,
        HQ_LISTEN_PROTOCOL_COUNT, port->protocols, shtcListenPortFlags(port), nullptr);
  return shtcListenPortStart(port, 0, 0);
}

// What mends the causes an operator meets; empty for the rest, whose system text says enough.
const char* listenRemedy(int error) {
  switch (error) {
    case EACCES:
      return ": a port below 1024 needs root or the capability CAP_NET_BIND_SERVICE; configure a "
             "port from 1024 up or grant the capability.";
    case EADDRNOTAVAIL:
      return ": the listen address is none of this host's; name one of its addresses "
             "(--listen-address).";
    default:
      return ".";
  }
}

// Where the ports listen: the --listen-address list the listener was given, else every address.
std::string listenedAt() {
  uint64_t size = 0;
  // The first call passes no buffer and only learns the size in bytes; any answer but
  // HQ_E_BUFFER_TOO_SMALL counts as no address list.
  if (!hqKernel || hqKernel->hqNamedValueGet(HQ_LISTENER_ADDRESSES, textLength(HQ_LISTENER_ADDRESSES),
                                             HQ_NV_TEXT, nullptr, &size) != HQ_E_BUFFER_TOO_SMALL)
    return "every address of this host";
  // One spare unit leaves room for a terminator: 20 bytes make 11 units, and the second call is
  // told 22 bytes.
  std::u16string text(size / sizeof(char16_t) + 1, u'\0');
  size = text.size() * sizeof(char16_t);
  if (hqKernel->hqNamedValueGet(HQ_LISTENER_ADDRESSES, textLength(HQ_LISTENER_ADDRESSES), HQ_NV_TEXT,
                                text.data(), &size) != HQ_OK)
    return "every address of this host";
  text.resize(textLength(text.c_str()));
  std::string shown;
  for (char16_t c : text) shown += c >= 0x20 && c < 0x7f ? char(c) : '?';
  return shown;
}

}  // namespace

void shtcListenFailurePost(StatusSink* sink, uint16_t port, uint32_t systemError) {
  // Address in use has its own message, which also tells where the ports listen; other errors are
  // described by their errno text.
  if (systemError == HQ_SYSERR_ADDRESS_IN_USE) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_PORT_HELD, uint32_t{port}, listenedAt().c_str(), uint32_t{port});
    return;
  }
  const int error = int(systemError);
  // strerrorname_np gives null for a number it does not know, so that case and 0 both show as "no
  // system error".
  const char* name = error ? strerrorname_np(error) : nullptr;
  hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_E_PORT_LISTEN, uint32_t{port}, std::strerror(error),
                name ? name : "no system error", listenRemedy(error));
}

// The listener is made for every protocol of the port at once, so TLS is asked when any of them
// wants it: a port that first served the Bridge with TLS keeps it when UUID joins.
uint32_t shtcListenPortFlags(const ListenPort* port) {
  uint32_t flags = 0;
  for (uint32_t kind = 0; kind < HQ_LISTEN_PROTOCOL_COUNT; ++kind)
    if (port->protocols[kind] && usesTls(port->config, kind)) flags = HQ_LISTENER_TLS;
  if (port->operatorOption) flags |= HQ_LISTENER_OPTION;
  return flags;
}

Status shtcListenPortStart(ListenPort* port, uint32_t first, uint32_t second) {
  if (!port->listener) return SHTC_E_LISTENER_FAILED;
  Status status = port->listener->start(first, second);
  // Set only on success, so that listenAgain tries a port whose start failed again.
  if (status == HQ_OK) port->listening = 1;
  return status;
}

bool shtcServerPausesPort(const ListenPort* port, const ServerDef* def) {
  const LogicalServerDef* logical = def->logicalServer;
  // A definition without a logical server passes the cluster and pool test.
  return port && port->portLock && def->portSlotCount == 0 &&
         (!logical || (!logical->isLoadBalanced && !logical->pooled)) && !def->singleClient;
}

void shtcListenPortReturn(HatcherState* state, ListenPort* port, const ServerDef* def) {
  // Without a lock, or when it is refused, the port stays as it is and nothing is logged.
  if (!port->portLock || port->portLock->hqLockAcquire(1, 1) != HQ_OK) return;
  const char16_t* id = def->id ? def->id : u"";
  HQ_LOG_MSG(state->logger, LOG_TRACE, SHTC_MSG_PORT_324, uint32_t{port->port}, id);
  if (listenAgain(state, port) != HQ_OK) HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_PORT_RETURNED, id);
  port->portLock->hqLockRelease();
}

}  // namespace hq

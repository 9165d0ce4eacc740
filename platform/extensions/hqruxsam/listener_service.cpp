#include "platform/extensions/hqruxsam/listener_service.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "hq/kernel.h"
#include "platform/extensions/hqruxsam/address_set_listener.h"
#include "platform/extensions/hqruxsam/bridge_request.h"
#include "platform/extensions/hqruxsam/fd_passing.h"
#include "platform/extensions/hqruxsam/listener_limits.h"
#include "platform/extensions/hqruxsam/listener_settings.h"
#include "platform/extensions/hqruxsam/socket_address.h"
#include "platform/extensions/hqruxsam/stream_handover.h"
#include "platform/extensions/hqruxsam/tls_context.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {

namespace {

// A queued entry is the connection itself: it has at most one entry queued or running, and it
// holds which one.
void runJobItem(ConnectionImpl* connection) {
  connection->runQueuedJob();
  connection->dropLife();
}

// The reactor's turn this thread is taking, and the first entry its events asked for: the thread
// runs that one itself once the turn is over, as it is awake already.
struct TurnOnThread {
  ListenerServiceImpl* service;
  ConnectionImpl* kept;
};

thread_local TurnOnThread* turnOnThread = nullptr;

// A port of Connect Back alone: its peers are programs this host launched, which say which launch
// they are as soon as they connect.
bool connectBackOnly(const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT]) {
  for (uint32_t kind = 0; kind < HQ_LISTEN_PROTOCOL_COUNT; ++kind)
    if (bool(protocols[kind]) != (kind == HQ_PROTO_CONNECT_BACK)) return false;
  return true;
}

}  // namespace

Status ListenerServiceImpl::loadTls(ExtContext* context) {
  std::string cert = settingText(context->kernel, HQ_LISTENER_TLS_CERT, HQ_LISTENER_TLS_CERT_LENGTH);
  std::string key = settingText(context->kernel, HQ_LISTENER_TLS_KEY, HQ_LISTENER_TLS_KEY_LENGTH);
  if (cert.empty() && key.empty()) return HQ_OK;
  std::string why = "a certificate needs its key, and a key its certificate";
  Status status = cert.empty() || key.empty() ? HQ_E_TLS
                                              : loadTlsContext(cert, key, &tlsContext_, &why);
  if (status != HQ_OK && context->sink)
    hqSinkPostMsg(context->sink, HQ_SEV_ERROR, HQ_E_TLS, why.c_str());
  if (status == HQ_OK)
    HQ_LOG_TEXT(logger_, LOG_INFO, "Connections that open with a TLS handshake are served with "
                "the certificate %hs", cert.c_str());
  return status;
}

ListenerServiceImpl* ListenerServiceImpl::create(ExtContext* context) {
  auto* service = new (std::nothrow) ListenerServiceImpl();
  if (!service) return nullptr;
  Status status = service->startThreads(context);
  if (status == HQ_OK) status = service->loadTls(context);
  if (status == HQ_OK) return service;
  // A certificate that cannot be used was posted with its reason.
  if (context->sink && status != HQ_E_TLS)
    hqSinkPostMsg(context->sink, HQ_SEV_ERROR, status, "listener");
  service->destroy();
  return nullptr;
}

Status ListenerServiceImpl::startThreads(ExtContext* context) {
  logger_ = context->kernel->loggerService()->hqLoggerByName(u"Listener", 8);
  portCap_ = portConnectionCap(context->kernel);
  connectBackCap_ = std::min(portCap_, connectBackConnectionCap(context->kernel));
  firstMessageTimeout_ = firstMessageTimeout(context->kernel);
  listenAddresses_ = listenAddresses(context->kernel);
  HQ_LOG_TEXT(logger_, LOG_INFO,
              "Each port holds at most %u connections at once, a Connect Back port %u; a "
              "connection's first message is awaited %u s",
              portCap_, connectBackCap_,
              uint32_t(std::chrono::duration_cast<std::chrono::seconds>(firstMessageTimeout_).count()));
  poolExtension_ = context->kernel->hqExtLoad(u"hqepdl", 6, context->sink);
  if (!poolExtension_) return HQ_E_EXT_NOT_FOUND;
  WorkerPoolAttrs attrs;
  attrs.threadCount = kCallbackThreads;
  attrs.routine = runItem;
  attrs.context = this;
  callbacks_ = static_cast<WorkerPoolService*>(poolExtension_)
                   ->createPool(&attrs, context->sink, "listener callbacks");
  if (!callbacks_) return HQ_E_THREAD_CREATE;
  if (!stallWatch_.start(reactor_, sendTimeout(context->kernel))) return HQ_E_SOCKET;
  return reactor_.start([this] { callbacks_->queue(&reactor_, 0, 0, nullptr); });
}

void ListenerServiceImpl::destroy() {
  std::vector<TcpListener*> left;
  {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    for (const auto& [port, listener] : listeners_) left.push_back(listener);
    for (const auto& [port, listener] : carried_) left.push_back(listener);
    listeners_.clear();
    carried_.clear();
    carrying_ = false;
  }
  for (TcpListener* listener : left) listener->close();
  // No new readiness, then every entry already asked for runs, then whatever they retired is
  // freed; the connections still open after that are closed here.
  reactor_.stop();
  if (callbacks_) callbacks_->release();
  callbacks_ = nullptr;
  reactor_.runRetired();
  for (ConnectionImpl* connection : table_.snapshot()) connection->forceClose();
  if (poolExtension_) poolExtension_->release();
  SSL_CTX_free(tlsContext_);
  delete this;
}

void ListenerServiceImpl::stopServing() {
  // Without turns nothing is accepted or reported; once the threads have run what was asked for,
  // an entry asked for later runs on the thread that asks for it.
  reactor_.stop();
  if (callbacks_) callbacks_->shutdown(0, 0, 0);
  for (uint32_t id : table_.ids()) {
    ConnectionImpl* connection = table_.findHeld(id);
    if (!connection) continue;
    connection->end(HQ_E_CLOSED);
    connection->release();
  }
  std::vector<PeriodTally::Summary> due;
  {
    std::lock_guard<std::mutex> lock(refusalsMutex_);
    due = refusals_.sweep(PeriodTally::Clock::now(), true);
  }
  tellRefusals(due);
}

Status ListenerServiceImpl::runItem(void* context, void* item, WorkerPool*,
                                    WorkCompletion* completion) {
  auto* service = static_cast<ListenerServiceImpl*>(context);
  if (item == &service->reactor_) service->takeTurns();
  else runJobItem(static_cast<ConnectionImpl*>(item));
  return completion->complete(completion);
}

void ListenerServiceImpl::takeTurns() {
  do {
    TurnOnThread turn{this, nullptr};
    turnOnThread = &turn;
    reactor_.turn();
    turnOnThread = nullptr;
    if (turn.kept) runJobItem(turn.kept);
  } while (reactor_.takeAnotherTurn());
}

void ListenerServiceImpl::dispatch(ConnectionImpl* connection) {
  connection->retain();
  TurnOnThread* turn = turnOnThread;
  if (turn && turn->service == this && !turn->kept) {
    turn->kept = connection;
    return;
  }
  if (callbacks_ && callbacks_->queue(connection, 0, 0, nullptr) == HQ_OK) return;
  runJobItem(connection);  // the threads are shutting down: the entry runs here, in order
}

ProtocolBinding* ListenerServiceImpl::binding(uint32_t kind) {
  return kind < HQ_LISTEN_PROTOCOL_COUNT ? bindings_[kind].load() : nullptr;
}

void ListenerServiceImpl::adopt(int fd, const sockaddr_storage& peer, uint16_t port,
                                const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT], PortSlot slot) {
  auto* connection = new ConnectionImpl(*this, fd, port, protocols, addressText(peer), addressPort(peer));
  auto timeout = firstMessageTimeout_;
  if (connectBackOnly(protocols))
    timeout = std::min<std::chrono::milliseconds>(
        timeout, std::chrono::seconds(HQ_CONNECT_BACK_HELLO_SECONDS));
  slot.unknownPeer(connection->id);
  connection->holdSlot(std::move(slot));
  connection->awaitFirstMessage(std::chrono::steady_clock::now() + timeout);
  connection->start();
}

void ListenerServiceImpl::logRefusal(const ConnectionImpl& connection, Status status,
                                     const std::u16string& why) {
  const std::u16string peer(connection.peerAddress, connection.peerAddressLength);
  std::vector<PeriodTally::Summary> due;
  bool tell;
  {
    std::lock_guard<std::mutex> lock(refusalsMutex_);
    auto now = PeriodTally::Clock::now();
    due = refusals_.sweep(now, false);
    tell = refusals_.count(peer, now);
  }
  tellRefusals(due);
  if (tell)
    HQ_LOG_TEXT(logger_, LOG_WARN, "Client %.*s:%u on port %u is refused (0x%08x): %.*s",
                int(peer.size()), peer.c_str(), uint32_t{connection.peerPort()},
                uint32_t{connection.localPort}, status, int(why.size()), why.c_str());
}

void ListenerServiceImpl::tellRefusals(const std::vector<PeriodTally::Summary>& due) {
  for (const PeriodTally::Summary& summary : due)
    HQ_LOG_TEXT(logger_, LOG_WARN, "%u more clients from %.*s were refused in the last %u s",
                summary.untold, int(summary.peer.size()), summary.peer.c_str(),
                uint32_t(kRefusalPeriod.count()));
}

bool ListenerServiceImpl::makeRoom(PortLoad& load, uint16_t port) {
  uint32_t id = 0;
  while (load.takeOldestUnknown(&id)) {
    ConnectionImpl* connection = table_.findHeld(id);
    if (!connection) continue;
    bool closed = connection->endUnknown();
    connection->release();
    if (!closed) continue;
    HQ_LOG_TEXT(logger_, LOG_INFO,
                "Port %u is full: connection %u from %.*s, which has not said who it is, is "
                "closed to make room for a new one",
                uint32_t{port}, id, int(connection->peerAddressLength), connection->peerAddress);
    return true;
  }
  return false;
}

bool ListenerServiceImpl::keep(TcpListener* listener) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  unlist(listener);
  if (!carrying_) return false;
  listener->suspend();
  carried_.emplace(listener->requestedPort(), listener);
  return true;
}

void ListenerServiceImpl::beginCarry() {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  carrying_ = true;
}

void ListenerServiceImpl::endCarry() {
  std::vector<TcpListener*> left;
  {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    carrying_ = false;
    for (const auto& [port, listener] : carried_) left.push_back(listener);
    carried_.clear();
  }
  for (TcpListener* listener : left) listener->close();
}

TcpListener* ListenerServiceImpl::takeCarried(std::u16string_view host, uint16_t port) {
  auto [first, last] = carried_.equal_range(port);
  for (auto it = first; it != last; ++it) {
    if (!it->second->madeFor(host, port)) continue;
    TcpListener* kept = it->second;
    carried_.erase(it);
    return kept;
  }
  // The port is asked for another address now: its old socket must not stop the bind, nor the
  // socket the system chose this port for when a listener asked for any.
  if (port == 0) return nullptr;
  for (uint16_t asked : {port, uint16_t(0)}) {
    auto [it, end] = carried_.equal_range(asked);
    while (it != end) {
      if (it->second->boundPort() != port) {
        ++it;
        continue;
      }
      it->second->close();
      it = carried_.erase(it);
    }
  }
  return nullptr;
}

// One socket for host and port, taken back from the carried ones when it was kept; load: the one
// its port shares with its other addresses' sockets, null for a port of its own.
TcpListener* ListenerServiceImpl::listenOn(std::u16string_view host, uint16_t port,
                                           const uint8_t flags[HQ_LISTEN_PROTOCOL_COUNT],
                                           std::shared_ptr<PortLoad> load,
                                           uint32_t* systemError) {
  TcpListener* listener = takeCarried(host, port);
  if (listener) {
    listener->takeBack(flags);
  } else {
    auto taken = [this](const sockaddr_storage& address) {
      auto [first, last] = listeners_.equal_range(addressPort(address));
      for (auto it = first; it != last; ++it)
        if (it->second->overlaps(address)) return true;
      return false;
    };
    const bool roomForKnown = connectBackOnly(flags);
    if (!load) load = std::make_shared<PortLoad>(roomForKnown ? connectBackCap_ : portCap_, roomForKnown);
    listener = TcpListener::create(*this, host.data(), uint32_t(host.size()), port, flags,
                                   std::move(load), taken, systemError);
  }
  if (listener) listeners_.emplace(listener->boundPort(), listener);
  return listener;
}

// A port for no host in particular is listened on at each listen address, all on the port the
// first was given; one that cannot be bound fails the port, its other sockets closed.
Listener* ListenerServiceImpl::listenOnAddresses(uint16_t port,
                                                 const uint8_t flags[HQ_LISTEN_PROTOCOL_COUNT],
                                                 uint32_t* systemError) {
  std::vector<TcpListener*> sockets;
  std::shared_ptr<PortLoad> load;
  for (const std::u16string& address : listenAddresses_) {
    TcpListener* socket = listenOn(address, port, flags, load, systemError);
    if (!socket) {
      for (TcpListener* made : sockets) forget(made);
      return nullptr;
    }
    port = socket->boundPort();
    load = socket->load();
    sockets.push_back(socket);
  }
  if (sockets.size() == 1) return sockets.front();
  return new AddressSetListener(std::move(sockets));
}

void ListenerServiceImpl::unlist(TcpListener* listener) {
  auto [first, last] = listeners_.equal_range(listener->boundPort());
  for (auto it = first; it != last; ++it) {
    if (it->second != listener) continue;
    listeners_.erase(it);
    break;
  }
}

void ListenerServiceImpl::forget(TcpListener* listener) {
  unlist(listener);
  listener->close();
}

Listener* ListenerServiceImpl::createListener(const char16_t* host, uint32_t hostLength,
                                              uint16_t port, uint32_t protocolCount,
                                              const uint8_t* protocols, uint32_t options,
                                              uint32_t* systemError) {
  uint8_t flags[HQ_LISTEN_PROTOCOL_COUNT] = {};
  for (uint32_t kind = 0; kind < protocolCount && kind < HQ_LISTEN_PROTOCOL_COUNT; ++kind)
    flags[kind] = protocols[kind];
  Listener* listener;
  {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    listener = hostLength || listenAddresses_.empty()
                   ? listenOn(std::u16string_view(host, hostLength), port, flags, nullptr, systemError)
                   : listenOnAddresses(port, flags, systemError);
  }
  if (listener && (options & HQ_LISTENER_TLS) && !tlsContext_)
    HQ_LOG_TEXT(logger_, LOG_WARN,
                "Port %u is to serve TLS, and no certificate is set up (--tls-cert): its "
                "encrypted clients are refused",
                uint32_t{listener->boundPort()});
  return listener;
}

Status ListenerServiceImpl::registerHandler(uint32_t kind, ProtocolBinding* binding) {
  if (kind >= HQ_LISTEN_PROTOCOL_COUNT || !binding || !binding->handler) return HQ_E_INVALID_ARG;
  bindings_[kind].store(binding);
  return HQ_OK;
}

Status ListenerServiceImpl::readRequest(ListenerConnection* connection) {
  auto* impl = static_cast<ConnectionImpl*>(connection);
  const std::vector<uint8_t>& bytes = impl->acceptBytes();
  uint32_t total = 0;
  if (Status status = bridgeRequestWhole(bytes.data(), bytes.size(), kInputLimit, &total))
    return status;
  // Bytes a client sent after its request are not part of it: they are the first of whatever
  // serves the connection next (the remote-call opening on the own port).
  std::vector<uint8_t> packet(bytes.begin(), bytes.begin() + total);
  std::vector<uint8_t> after(bytes.begin() + total, bytes.end());
  impl->keepRequest(std::move(packet), std::move(after));
  return HQ_OK;
}

ListenerConnection* ListenerServiceImpl::findConnection(uint32_t, uint32_t id) {
  return table_.findHeld(id);
}

// A find holds no more than the connection reference it hands out.
void ListenerServiceImpl::releaseFound(ListenerConnection*) {}

Status ListenerServiceImpl::transferConnection(int channel, ListenerConnection* connection,
                                               const void* record, uint64_t size) {
  auto* impl = static_cast<ConnectionImpl*>(connection);
  if (impl->encrypted) {
    HQ_LOG_TEXT(logger_, LOG_WARN,
                "The encrypted connection %u from %.*s cannot be handed to a launched server: "
                "its TLS state stays in this process",
                impl->id, int(impl->peerAddressLength), impl->peerAddress);
    return HQ_E_TLS_NOT_TRANSFERABLE;
  }
  int fd = impl->descriptor();
  if (fd < 0) return HQ_E_CLOSED;
  Status status = sendWithDescriptor(channel, fd, record, size);
  if (status == HQ_OK) impl->markHandedOver();
  return status;
}

Status ListenerServiceImpl::receiveConnection(int channel, void* record, uint64_t capacity,
                                              uint64_t* size, int* descriptor) {
  size_t got = 0;
  Status status = receiveWithDescriptor(channel, record, capacity, &got, descriptor);
  *size = got;
  return status;
}

Status ListenerServiceImpl::clientSocketForChild(ListenerConnection* connection, int* fd) {
  auto* impl = static_cast<ConnectionImpl*>(connection);
  *fd = -1;
  if (impl->encrypted) return impl->childEnd(fd);
  // Past the request the listener reads nothing more of a Bridge client's socket.
  *fd = impl->descriptor();
  if (*fd < 0) return HQ_E_CLOSED;
  // The server gets an ordinary blocking socket, as an inetd hands one: the flag belongs to the
  // socket both processes share, and this listener passes MSG_DONTWAIT on every call it makes.
  int flags = ::fcntl(*fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK);
  return HQ_OK;
}

Status ListenerServiceImpl::takeInput(ListenerConnection* connection, uint8_t* dest,
                                      uint32_t capacity, uint32_t* size) {
  std::vector<uint8_t> taken;
  static_cast<ConnectionImpl*>(connection)->takeUnread(capacity, &taken);
  if (!taken.empty()) std::memcpy(dest, taken.data(), taken.size());
  *size = uint32_t(taken.size());
  return HQ_OK;
}

Status ListenerServiceImpl::takeStream(ListenerConnection* connection, ByteStream** stream,
                                       uint8_t* preread, uint32_t capacity,
                                       uint32_t* prereadSize) {
  auto* impl = static_cast<ConnectionImpl*>(connection);
  *stream = nullptr;
  *prereadSize = 0;
  if (impl->unreadSize() > capacity) return HQ_E_BUFFER_SHORT;
  std::vector<uint8_t> first;
  impl->takeUnread(capacity, &first);
  std::unique_ptr<ByteStream> taken;
  if (Status status = detachStream(*impl, &taken, &first); status != HQ_OK) return status;
  // Only a read of the connection on another thread meanwhile decrypts more: the bytes are not
  // dropped quietly, the connection fails.
  if (first.size() > capacity) {
    impl->end(HQ_E_BUFFER_SHORT);
    return HQ_E_BUFFER_SHORT;
  }
  if (!first.empty()) std::memcpy(preread, first.data(), first.size());
  *prereadSize = uint32_t(first.size());
  *stream = taken.release();
  impl->end(HQ_E_NO_MORE);
  return HQ_OK;
}

// The release of this listener: the protocols, limits and connection transfer it serves.
Status ListenerServiceImpl::listenerVersion(uint64_t* major, uint64_t* minor, uint64_t* third) {
  *major = 9;
  *minor = 4;
  *third = 0;
  return HQ_OK;
}

}  // namespace hq

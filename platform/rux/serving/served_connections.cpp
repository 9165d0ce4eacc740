#include "platform/rux/serving/served_connections.h"

#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include "platform/rux/rux_runtime.h"
#include "platform/rux/serving/call_memory_limit.h"
#include "platform/rux/serving/caller_login.h"
#include "platform/rux/serving/component_object.h"
#include "platform/rux/serving/opened_connection.h"
#include "platform/rux/serving/refusal_log.h"
#include "platform/rux/serving/shared_stream.h"
#include "runtime/frame/module_frame.h"

namespace hq::rux {

namespace {

// How long the end waits for the calls a connection runs to answer.
constexpr std::chrono::milliseconds kDrainLimit{2000};
// A connection that ended is reaped within this long; ending them all does not wait for it.
constexpr std::chrono::milliseconds kReapPeriod{500};

// Every set, so that a component that ends reaches the connections of each.
std::mutex setsMutex;
std::set<ServedConnections*> sets;

// The component behind `ref` served in a new session of `user` at `peer`; takes the use of `ref`.
Status serveComponent(CompRef* ref, const std::string& user, RuxCaller caller,
                      const std::u16string& peer, std::shared_ptr<ServedComponent>* out) {
  Session* session = Session::create(user, true, caller);
  std::shared_ptr<ServedSession> served;
  if (session) served = std::make_shared<ServedSession>(session, peer);
  if (served) *out = std::make_shared<ServedComponent>(served, ref);
  if (*out) {
    served->serves(*out);
    return HQ_OK;
  }
  if (ref->useCount.fetch_sub(1) == 1) runtime().objectOps.destroyCompRef(nullptr, ref);
  return HQ_E_NOMEM;
}

}  // namespace

struct ServedConnections::Connection {
  std::shared_ptr<ByteStream> stream;
  std::u16string peer;
  std::thread opening;
  bool client = false;                 // served for a caller, not opened by this process
  bool opened = false;                 // the opening thread is done
  bool loginLogged = false;            // the refusal was logged with the user
  bool cut = false;                    // its component stopped being served
  const CompRef* component = nullptr;  // what it exports, once admitted
  std::shared_ptr<ServedSession> session;
  std::shared_ptr<transport::RemoteConnection> connection;
};

ServedConnections::ServedConnections(const transport::ConnectionOptions& options)
    : options_(options) {
  std::lock_guard lock(setsMutex);
  sets.insert(this);
}

ServedConnections::~ServedConnections() {
  endAll();
  std::lock_guard lock(setsMutex);
  sets.erase(this);
}

Status ServedConnections::serve(std::unique_ptr<ByteStream> stream, const uint8_t* preread,
                                size_t prereadSize, std::u16string peerAddress) {
  auto connection = std::make_shared<Connection>();
  connection->stream = std::move(stream);
  connection->peer = peerAddress.empty() ? socketPeerText(connection->stream->socket())
                                         : std::move(peerAddress);
  std::vector<uint8_t> first(preread, preread + prereadSize);
  std::lock_guard lock(mutex_);
  if (Status status = add(connection); status != HQ_OK) return status;
  connection->client = true;
  ++clients_;
  // A process out of threads refuses the connection; the listener's thread never sees a throw.
  try {
    connection->opening = std::thread([this, connection, first = std::move(first)]() mutable {
      open(connection, std::move(first));
    });
  } catch (const std::system_error&) {
    connections_.pop_back();
    --clients_;
    return HQ_E_NOMEM;
  }
  return HQ_OK;
}

Status ServedConnections::add(const std::shared_ptr<Connection>& connection) {
  if (ended_) return HQ_E_CLOSED;  // the stream closes as it goes
  try {
    if (!reaper_.joinable()) reaper_ = std::thread([this] { reap(); });
  } catch (const std::system_error&) {
    return HQ_E_NOMEM;
  }
  connections_.push_back(connection);
  return HQ_OK;
}

Status ServedConnections::openOutgoing(std::unique_ptr<ByteStream> stream,
                                       std::span<const uint8_t> preread,
                                       const RuxUuid& servedClass, const std::string& caller,
                                       std::chrono::milliseconds settle, RuxPeerConnection** out) {
  CompRef* ref = runtime().objectOps.components().take(servedClass);
  if (!ref) return HQ_E_RUX_CLASS_NOT_REGISTERED;
  CallerConnection opened;
  Status status = openAsCaller(std::move(stream), preread, nullptr, ref, caller, &opened);
  if (status != HQ_OK) return status;
  if (settle.count() > 0) opened.connection->setDeadline(std::chrono::steady_clock::now() + settle);
  *out = new OpenedConnection(opened.connection, opened.stream, opened.component, opened.root);
  return HQ_OK;
}

Status ServedConnections::openAsCaller(std::unique_ptr<ByteStream> stream,
                                       std::span<const uint8_t> preread, const wire::Hello* hello,
                                       CompRef* served, const std::string& caller,
                                       CallerConnection* out) {
  auto connection = std::make_shared<Connection>();
  connection->stream = std::move(stream);
  connection->peer = socketPeerText(connection->stream->socket());
  std::shared_ptr<ServedComponent> component;
  if (served) {
    if (Status status = serveComponent(served, caller, {RuxCallerKind::boundPeer},
                                       connection->peer, &component);
        status != HQ_OK)
      return status;
  }
  {
    // In the set before the opening, so that an end meanwhile shuts the stream it waits on.
    std::lock_guard lock(mutex_);
    connection->component = served;
    if (component) connection->session = component->session();
    if (Status status = add(connection); status != HQ_OK) return status;
  }
  std::unique_ptr<transport::RemoteConnection> made;
  wire::WireRef root;
  auto opening = std::make_unique<SharedStream>(connection->stream);
  const transport::ConnectionOptions options = withCallMemoryLimit(hqKernel, options_);
  Status status =
      hello ? transport::openSession(std::move(opening), *hello, options, &made, &root, preread)
            : transport::finishOpening(std::move(opening), options, &made, &root, preread);
  std::unique_lock lock(mutex_);
  connection->opened = true;
  if (status == HQ_OK && (ended_ || connection->cut)) status = HQ_E_CLOSED;
  if (status == HQ_OK) {
    connection->connection = std::move(made);
    *out = CallerConnection{connection->connection, connection->stream, component, root};
    return HQ_OK;
  }
  // The caller logs the failure; a connection that opened while the set ended ends with `made`.
  connection->stream->shutdown();
  return status;
}

void ServedConnections::open(const std::shared_ptr<Connection>& connection,
                             std::vector<uint8_t> preread) {
  transport::ServerEndpoint endpoint;
  endpoint.admit = [this, &connection](const wire::Hello& hello, transport::PeerIdentity* peer,
                                       transport::ServerEndpoint* chosen) {
    return admit(*connection, hello, peer, chosen);
  };
  transport::PeerIdentity peer;
  std::unique_ptr<transport::RemoteConnection> made;
  Status status =
      transport::acceptSession(std::make_unique<SharedStream>(connection->stream), preread,
                               endpoint, withCallMemoryLimit(hqKernel, options_), &made, &peer);
  if (status != HQ_OK && !connection->loginLogged) logConnectionRefused(connection->peer, status);
  std::lock_guard lock(mutex_);
  connection->connection = std::move(made);
  connection->opened = true;
  // Ended meanwhile: the end shut the stream before the connection was there to see it.
  if (ended_ || connection->cut) connection->stream->shutdown();
  changed_.notify_all();
}

Status ServedConnections::admit(Connection& connection, const wire::Hello& hello,
                                transport::PeerIdentity* peer,
                                transport::ServerEndpoint* chosen) {
  // A server that is stopping takes no new callers; the ones it has finish.
  if (runtime().serverAdmin.stopping()) return HQ_E_PROCESS_SHUTDOWN;
  std::string user;
  auto login = [&](std::string* why) { return callerOf(hqKernel, hello, *peer, &user, why); };
  std::string why;
  Status status = hello.method == wire::kHelloPassword
                      ? logins_.judge(connection.peer, hello.user, login)
                      : login(&why);
  // A refused password was logged, or summarised with its address's others.
  connection.loginLogged = status == HQ_E_LOGIN_REFUSED;
  if (status != HQ_OK) return status;
  CompRef* ref = runtime().objectOps.components().take(hello.clsid);
  if (!ref) return HQ_E_RUX_CLASS_NOT_REGISTERED;
  std::shared_ptr<ServedComponent> component;
  // Without a password the transport named the user: the kernel's word for a local socket.
  const RuxCaller caller = hello.method == wire::kHelloPassword
                               ? RuxCaller{RuxCallerKind::login}
                               : RuxCaller{RuxCallerKind::localSocket, *peer->uid};
  if (Status status = serveComponent(ref, user, caller, connection.peer, &component);
      status != HQ_OK)
    return status;
  const RuxClassDesc& cls = component->description();
  std::shared_ptr<ComponentObject> root;
  for (size_t row = 0; !root && row < cls.interfaces.size(); ++row)
    root = component->interfaceAt(row);
  if (!root) return HQ_E_RUX_NO_INTERFACE;
  std::lock_guard lock(mutex_);
  connection.component = ref;
  connection.session = component->session();
  chosen->root = root;
  chosen->rootIid = root->iid();
  chosen->sessionId = ++lastSession_;
  return HQ_OK;
}

void ServedConnections::componentEnded(const CompRef* ref) {
  std::lock_guard lock(setsMutex);
  for (ServedConnections* set : sets) set->shutDown(ref);
}

void ServedConnections::shutDown(const CompRef* ref) {
  std::lock_guard lock(mutex_);
  for (const auto& connection : connections_)
    if (connection->component == ref) {
      connection->cut = true;  // an opening that still runs shuts it once it is done
      connection->stream->shutdown();
    }
}

size_t ServedConnections::count() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::vector<ClientSession> ServedConnections::clients() {
  std::vector<ClientSession> found;
  std::lock_guard lock(mutex_);
  for (const auto& c : connections_) {
    bool over = c->opened && (!c->connection || c->connection->ended() != HQ_OK);
    if (!c->client || !c->session || over) continue;
    uint32_t length = 0;
    const char16_t* user = c->session->session()->userName(&length);
    found.push_back({std::u16string(user, length), c->session->peerHost(),
                     c->session->enterTime()});
  }
  return found;
}

void ServedConnections::whenNoClients(std::function<void()> then) {
  std::unique_lock lock(mutex_);
  noClients_ = nullptr;
  if (ended_ || !then) return;
  if (clients_ != 0) {
    noClients_ = std::move(then);
    return;
  }
  lock.unlock();
  then();
}

std::function<void()> ServedConnections::clientsFinished(size_t finished) {
  clients_ -= finished;
  if (clients_ != 0 || ended_) return {};
  return std::exchange(noClients_, nullptr);
}

// The calls of a connection end before the references its methods kept are cut from it.
void ServedConnections::finish(Connection& connection) {
  if (connection.opening.joinable()) connection.opening.join();
  if (connection.connection) connection.connection->close();
  std::shared_ptr<ServedSession> session = connection.session;
  if (session) session->link()->detach();
}

void ServedConnections::reap() {
  std::unique_lock lock(mutex_);
  while (!ended_) {
    changed_.wait_for(lock, kReapPeriod);
    std::list<std::shared_ptr<Connection>> done;
    std::vector<std::shared_ptr<transport::RemoteConnection>> open;
    for (auto it = connections_.begin(); it != connections_.end();) {
      const Connection& c = **it;
      bool over = c.opened && (!c.connection || c.connection->ended() != HQ_OK);
      if (!over && c.connection) open.push_back(c.connection);
      if (over) done.splice(done.end(), connections_, it++);
      else ++it;
    }
    lock.unlock();
    // Connections past their deadline end here, out of the lock: their requests' answers run.
    const auto now = std::chrono::steady_clock::now();
    for (const auto& connection : open) connection->expireIfDue(now);
    open.clear();
    size_t finished = 0;
    for (const auto& connection : done) {
      finish(*connection);
      finished += connection->client;
    }
    done.clear();
    logins_.sweep(false);
    lock.lock();
    if (std::function<void()> due = clientsFinished(finished)) {
      lock.unlock();
      due();
      lock.lock();
    }
  }
}

void ServedConnections::endAll() {
  logins_.stop();
  std::list<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    all = connections_;
  }
  // The answers of calls still running (the stop that a call asked for) go out before the end.
  for (const auto& connection : all) {
    std::unique_lock lock(mutex_);
    if (!connection->opened || !connection->connection) continue;
    lock.unlock();
    connection->connection->drain(kDrainLimit);
  }
  all.clear();
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    noClients_ = nullptr;
    for (const auto& connection : connections_) connection->stream->shutdown();
    all.swap(connections_);
  }
  changed_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  size_t finished = 0;
  for (const auto& connection : all) {
    finish(*connection);
    finished += connection->client;
  }
  logins_.sweep(true);
  std::lock_guard lock(mutex_);
  clientsFinished(finished);
}

}  // namespace hq::rux

/*
 * Accepts clients on one thread and serves each connection on a thread of its own. acceptLoop()
 * alternates between tick(), which enforces deadlines, and accepting; admitSocket() applies the
 * bounds and makes a Slot, whose thread runs serve(): open, hold, finish. The slots, the openings
 * per address and the flags are shared under mutex_, while the blocking work of a connection runs
 * outside it. The accepting side never closes a connection's own socket once its thread runs: it
 * shuts a duplicate down and lets the thread clean up. Call openLocal() or openTcp() first, then
 * start(), and stop() at the end.
 */
#include "services/metaserver/serving/connection_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hq/rux_metadata_class.h"
#include "platform/extensions/hqruxsam/socket_address.h"
#include "platform/rux/transport/plain_stream.h"
#include "runtime/login/throttled_logins.h"

namespace hq::meta {

namespace {

// An accept that fails for want of descriptors or memory is tried again after this pause.
constexpr int kExhaustedPauseMs = 100;
// The accepting thread looks at the deadlines and the summaries due at least this often.
constexpr int kTickMs = 1000;
// Each connection's own thread does its draining, so at the stop these waits run side by side and
// do not add up.
constexpr std::chrono::milliseconds kDrainTime{2000};

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// After these errors the client stays in the listen queue, so poll would report it again at once;
// acceptLoop() therefore pauses instead of retrying immediately.
bool isShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Both conversions copy unit by unit, which is right for ASCII only.
std::u16string wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
std::string narrow(const std::u16string& ascii) { return {ascii.begin(), ascii.end()}; }

// How the log names the peer of an accepted socket: "address:port" ("[address]:port" for IPv6,
// so that the address is what comes before the last colon), or the local socket's user.
std::string peerTextOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "a peer";
  if (address.ss_family == AF_UNIX) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return "local socket";
    return "local socket (uid " + std::to_string(credentials.uid) + ")";
  }
  std::string host = narrow(addressText(address));
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(addressPort(address));
}

}  // namespace

ConnectionServer::ConnectionServer(const MetadataService* service, CallerAdmission* admission,
                                   ServerLog* log, ServingLimits limits)
    : service_(service),
      admission_(admission),
      log_(log),
      limits_(limits),
      load_(std::make_shared<PortLoad>(uint32_t(limits.connections), true)) {}

bool ConnectionServer::openLocal(const std::string& path, std::string* error) {
  constexpr mode_t kEveryUser = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  if (!openLocalSocketFile(path, kEveryUser, &local_, error)) return false;
  // A copy of the descriptor for polling and accepting; local_ remains its owner, which is why
  // stop() closes either local_ or the list, not both.
  listenFds_ = {local_.fd};
  return true;
}

// The first of the address's bind addresses that binds; an address in use is the answer.
bool ConnectionServer::listenAt(const std::string& address, uint16_t port, std::string* error) {
  const std::u16string host = wide(address);
  // Gives the error text a reason when bindAddresses() returns nothing and no system call sets
  // errno.
  errno = EADDRNOTAVAIL;
  for (const BindAddress& bind : bindAddresses(host.data(), uint32_t(host.size()), port)) {
    int fd = bindSocket(bind);
    if (fd >= 0 && ::listen(fd, SOMAXCONN) == 0) {
      listenFds_.push_back(fd);
      return true;
    }
    // close() may change errno, so the reason of the failed bind or listen is kept across it for
    // the message after the loop.
    int failure = errno;
    if (fd >= 0) ::close(fd);
    errno = failure;
    if (failure == EADDRINUSE) break;
  }
  *error = systemError("cannot listen on port " + std::to_string(port) +
                       (address.empty() ? "" : " at " + address));
  return false;
}

// All or nothing: if the second of three addresses fails, the socket already listening at the
// first is closed again. An empty list is turned into one empty address, which stands for every
// address.
bool ConnectionServer::openTcp(const std::string& port, const std::vector<std::string>& addresses,
                               const TlsServer* tls, std::string* error) {
  tls_ = tls;
  const uint16_t number = uint16_t(std::stoul(port));
  const std::vector<std::string> every{""};
  for (const std::string& address : addresses.empty() ? every : addresses) {
    if (listenAt(address, number, error)) continue;
    for (int fd : listenFds_) ::close(fd);
    listenFds_.clear();
    return false;
  }
  return true;
}

bool ConnectionServer::start(std::string* error) {
  // A client can vanish between poll and accept; on a blocking socket accept4 would then hang the
  // accepting thread, and with it the deadlines and the stop.
  for (int fd : listenFds_) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) {
    *error = systemError("cannot make the stop event");
    return false;
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void ConnectionServer::stop() {
  // The accepting thread goes first: once it is joined, no new slot can appear and nothing polls
  // the descriptors closed below.
  if (acceptor_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    acceptor_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
  stopFd_ = -1;
  if (local_.fd >= 0)
    closeLocalSocketFile(&local_);
  else
    for (int fd : listenFds_) ::close(fd);
  listenFds_.clear();
  admission_->stop();  // logins waiting for their turn end at once
  std::list<std::unique_ptr<Slot>> slots;
  {
    // Openings are cut off by shutting their sockets, since their threads may be blocked in a
    // read. Held sessions are only woken, so that hold() can drain them. A session that logs in
    // just now still finds stopping_ set when it gets to hold().
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& slot : slots_)
      if (slot->opening && slot->shutdownFd >= 0) ::shutdown(slot->shutdownFd, SHUT_RDWR);
    changed_.notify_all();
    slots.swap(slots_);
  }
  // Joined without the lock, because the ending threads need it in endOpening() and finish().
  for (const auto& slot : slots) slot->thread.join();
  admission_->sweep(true);
}

size_t ConnectionServer::connections() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  // A finished slot stays in the list until the next reapLocked(), so it must be left out of the
  // count.
  for (const auto& slot : slots_) count += slot->done ? 0 : 1;
  return count;
}

int ConnectionServer::pause(int milliseconds, bool withClients) {
  // The stop event is always the first entry, so its answer is found at fds[0] and outranks
  // waiting clients. While clients are left out, their queued connections cannot end the wait
  // early.
  std::vector<pollfd> fds{{stopFd_, POLLIN, 0}};
  if (withClients)
    for (int fd : listenFds_) fds.push_back({fd, POLLIN, 0});
  int ready;
  // A signal restarts the wait with its full length; any other poll error is reported like a stop
  // and ends the accepting thread.
  while ((ready = ::poll(fds.data(), fds.size(), milliseconds)) < 0)
    if (errno != EINTR) return -1;
  return (fds[0].revents & POLLIN) ? -1 : ready;
}

void ConnectionServer::acceptLoop() {
  bool exhausted = false;  // told once until a round accepts again
  for (;;) {
    int wait = tick();
    // With the default tick the wait drops from 1000 to at most 100 ms. The listening sockets are
    // not polled in that state, so a timeout leads to a fresh attempt to accept rather than to
    // another round of waiting.
    if (exhausted) wait = std::min(wait, kExhaustedPauseMs);
    int ready = pause(wait, !exhausted);
    if (ready < 0) return;
    if (ready == 0 && !exhausted) continue;
    int shortage = 0;
    for (int fd : listenFds_) shortage = std::max(shortage, acceptOn(fd));
    if (shortage && !exhausted)
      log_->write(LogLevel::kWarn,
                  std::string("A client cannot be accepted: ") + std::strerror(shortage));
    exhausted = shortage != 0;
  }
}

// At most a round of clients at a time, so that a flood of them does not hold off the deadlines.
int ConnectionServer::acceptOn(int listenFd) {
  for (size_t taken = 0; taken < limits_.connections;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);  // a blocking socket
    if (fd >= 0) {
      admitSocket(fd);
      ++taken;
      continue;
    }
    // Neither error says that the queue is empty, so the next client is tried. EAGAIN does, and
    // ends the round with 0.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return isShortage(errno) ? errno : 0;
  }
  return 0;
}

int ConnectionServer::tick() {
  admission_->sweep(false);
  const auto now = Clock::now();
  int wait = kTickMs;
  std::vector<PeriodTally::Summary> due;
  std::lock_guard lock(mutex_);
  due = refusals_.sweep(now, false);
  for (const PeriodTally::Summary& summary : due)
    log_->write(LogLevel::kWarn, std::to_string(summary.untold) + " more clients from " +
                                     narrow(summary.peer) + " were refused in the last " +
                                     std::to_string(kRefusalPeriod.count()) + " s");
  for (const auto& slot : slots_) {
    // Only slots whose hello is still missing have a deadline; a login that waits for its turn is
    // not cut off here.
    if (!slot->silent) continue;
    if (now >= slot->firstDeadline) {
      // A silent peer must not keep its place.
      log_->write(LogLevel::kInfo,
                  "The connection from " + slot->peerText + " ends: its TLS handshake and first "
                  "message did not come within " +
                      std::to_string(limits_.firstMessage.count()) + " ms");
      closeSilentLocked(*slot);
      continue;
    }
    // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and the loop would spin
    // until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(slot->firstDeadline - now);
    wait = std::min<int>(wait, int(left.count()));
  }
  return wait;
}

void ConnectionServer::admitSocket(int fd) {
  const std::string peerText = peerTextOf(fd);
  const std::string address = narrow(peerAddressOf(wide(peerText)));
  std::lock_guard lock(mutex_);
  reapLocked();
  auto openings = openings_.find(address);
  // Checked before a place is taken, so that an address over its own bound cannot push out another
  // peer's connection. With the default of 8, the ninth connection not yet logged in is refused.
  if (openings != openings_.end() && openings->second >= limits_.openingsPerAddress) {
    if (refusals_.count(wide(address), Clock::now()))
      log_->write(LogLevel::kWarn, "A client (" + peerText + ") is refused: " +
                                       std::to_string(openings->second) +
                                       " connections from its address are not logged in yet");
    ::close(fd);
    return;
  }
  if (!load_->take()) {
    if (!makeRoomLocked()) {
      if (!full_)
        log_->write(LogLevel::kWarn, "A client (" + peerText + ") is refused: " +
                                         std::to_string(limits_.connections) +
                                         " connections are served already");
      full_ = true;
      ::close(fd);
      return;
    }
    load_->takeOver();
  }
  full_ = false;
  auto slot = std::make_unique<Slot>();
  slot->id = ++lastId_ != 0 ? lastId_ : ++lastId_;  // ids are never 0
  // The duplicate shares the socket, so a shutdown through it reaches the connection's stream, yet
  // its number stays valid until finish() closes it. If duplicating fails it is -1, which every
  // use checks for.
  slot->shutdownFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  slot->peerText = peerText;
  slot->address = address;
  slot->place = PortSlot(load_);
  slot->place.unknownPeer(slot->id);
  slot->firstDeadline = Clock::now() + limits_.firstMessage;
  ++openings_[address];
  Slot* made = slot.get();
  slots_.push_back(std::move(slot));
  // Started under the lock: the thread's first step that needs mutex_ waits until the slot is
  // complete, and nobody can join the thread before it is assigned. The Slot is held by pointer,
  // so its address survives changes to the list.
  made->thread = std::thread([this, made, fd] { serve(made, fd); });
}

bool ConnectionServer::makeRoomLocked() {
  uint32_t id = 0;
  while (load_->takeOldestUnknown(&id)) {
    auto found = std::find_if(slots_.begin(), slots_.end(), [id](const auto& slot) {
      return slot->id == id && slot->silent;
    });
    // An id whose slot is gone or has spoken meanwhile is passed over and the next oldest is
    // tried.
    if (found == slots_.end()) continue;
    log_->write(LogLevel::kInfo, "All " + std::to_string(limits_.connections) +
                                     " connections are taken: the one from " +
                                     (*found)->peerText +
                                     ", which has sent nothing yet, is closed to make room");
    closeSilentLocked(**found);
    return true;
  }
  return false;
}

// Only shuts the socket: the slot's thread then fails its opening and goes through endOpening()
// and finish(), which drop the address's count and return the place. Clearing silent keeps tick()
// and makeRoomLocked() from choosing the slot twice.
void ConnectionServer::closeSilentLocked(Slot& slot) {
  slot.silent = false;
  slot.place.knownPeer();
  if (slot.shutdownFd >= 0) ::shutdown(slot.shutdownFd, SHUT_RDWR);
}

void ConnectionServer::reapLocked() {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (!(*it)->done) {
      ++it;
      continue;
    }
    (*it)->thread.join();  // it only returns after marking itself done
    it = slots_.erase(it);
  }
}

// The order matters. endOpening() comes before hold(), so that the stop drains the session instead
// of shutting its socket. The connection is destroyed before finish(), because its end callback
// uses the slot, which may be erased once it is marked done.
void ConnectionServer::serve(Slot* slot, int fd) {
  std::unique_ptr<transport::RemoteConnection> connection;
  Status opened = open(slot, fd, &connection);
  endOpening(slot, true);
  if (opened == HQ_OK) hold(slot, *connection);
  connection.reset();
  finish(slot);
}

// The hello came: the connection is no longer one that has sent nothing.
void ConnectionServer::heard(Slot* slot) {
  std::lock_guard lock(mutex_);
  if (!slot->silent) return;
  slot->silent = false;
  slot->place.knownPeer();
}

// Logged in, or refused: the connection no longer counts among its address's openings.
void ConnectionServer::endOpening(Slot* slot, bool opened) {
  std::lock_guard lock(mutex_);
  slot->opening = !opened;
  // A successful login comes here twice, from the admission with opened false and from serve()
  // with true; the flag makes sure the address is counted down once.
  if (!slot->counted) return;
  slot->counted = false;
  if (slot->silent) {
    slot->silent = false;
    slot->place.knownPeer();
  }
  auto openings = openings_.find(slot->address);
  // Entries that reach zero are removed, so the map holds only addresses with openings under way.
  if (--openings->second == 0) openings_.erase(openings);
}

Status ConnectionServer::open(Slot* slot, int fd,
                              std::unique_ptr<transport::RemoteConnection>* connection) {
  std::unique_ptr<ByteStream> stream;
  if (tls_) {
    std::string why;
    if (Status status = tls_->accept(fd, &stream, &why); status != HQ_OK) {
      log_->write(LogLevel::kDebug, "The TLS handshake with " + slot->peerText + " failed: " + why);
      return status;
    }
  } else {
    stream = transport::plainStream(fd);
  }
  bool judged = false;  // the admission logged its own refusal
  transport::ServerEndpoint endpoint;
  endpoint.clsid = kMetadataServerClsid;
  endpoint.admit = [&](const wire::Hello& hello, transport::PeerIdentity* peer,
                       transport::ServerEndpoint* chosen) -> Status {
    judged = true;
    // Before the admission, which may make the login wait: the peer has done its part and must no
    // longer be closed as silent.
    heard(slot);
    Caller caller;
    Status status = admission_->admit(hello, *peer, slot->peerText, &caller);
    if (status != HQ_OK) return status;
    // The address's count is released here, but slot->opening stays true, so a stop can still cut
    // off a peer that does not take its welcome.
    endOpening(slot, false);  // its welcome is yet to be sent
    chosen->root = std::make_shared<MetadataObject>(service_, std::move(caller));
    chosen->rootIid = kRuxMetadataIid;
    std::lock_guard lock(mutex_);
    chosen->sessionId = ++sessions_;
    return HQ_OK;
  };
  transport::PeerIdentity peer;
  Status status = transport::acceptSession(std::move(stream), {}, endpoint,
                                           transport::ConnectionOptions{}, connection, &peer);
  // Covers openings that failed before any hello was judged. A closed connection is the ordinary
  // case of a peer that went away, hence only the debug level.
  if (status != HQ_OK && !judged) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", status);
    LogLevel level = status == HQ_E_CLOSED ? LogLevel::kDebug : LogLevel::kWarn;
    log_->write(level, "A session from " + slot->peerText + " was refused: status " + text);
  }
  return status;
}

void ConnectionServer::hold(Slot* slot, transport::RemoteConnection& connection) {
  connection.onEnd([this, slot](Status) {
    std::lock_guard lock(mutex_);
    slot->ended = true;
    changed_.notify_all();
  });
  bool stopped;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || slot->ended; });
    // A session that ended by itself has no calls left to wait for, even if the stop came at the
    // same moment.
    stopped = !slot->ended;
  }
  if (stopped) connection.drain(kDrainTime);
  connection.close();
}

void ConnectionServer::finish(Slot* slot) {
  std::lock_guard lock(mutex_);
  // Closed under the lock, since stop(), tick() and makeRoomLocked() shut this descriptor under
  // it; otherwise they could hit a number already reused for another file.
  if (slot->shutdownFd >= 0) ::close(slot->shutdownFd);
  slot->shutdownFd = -1;
  slot->place.giveBack();
  slot->done = true;
}

}  // namespace hq::meta

/*
 * Serves one remote-call session over a connection already made. The constructor starts a thread
 * that runs the blocking opening, the owner waits in waitForEnd(), and finish() winds both down.
 * The thread hands over opened_ and connection_ under mutex_; finish() reads connection_ without
 * the lock, but only once it has joined the thread.
 */
#include "examples/hqserver/registration.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "hq/launched_server_iface.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/session_opening.h"

namespace hqserver {

namespace {

constexpr std::chrono::milliseconds kLookAgain{200};  // how often a wait sees the session ended
constexpr std::chrono::milliseconds kAnswerTime{2000};

}  // namespace

Registration::Registration(int connection, std::vector<uint8_t> preread, ActivityCalls* calls,
                           HostedRuntime* runtime, ReconnectPort* reconnect)
    : socket_(connection), calls_(calls), requests_(calls, reconnect) {
  AdministrationFinder administration;
  if (runtime)
    administration = [runtime](const hq::RuxUuid& iid) { return runtime->administration(iid); };
  server_ = makeLaunchedServer(&requests_, std::move(administration));
  // Started last, because open() reads server_ on the new thread.
  opening_ = std::thread(&Registration::open, this, std::move(preread));
}

Registration::~Registration() {
  finish();
  close(socket_);
}

void Registration::open(std::vector<uint8_t> preread) {
  hq::transport::ServerEndpoint endpoint;
  endpoint.clsid = hq::launched::kLaunchedServerObject;
  endpoint.root = server_;
  endpoint.rootIid = hq::launched::kLaunchedServerObject;
  endpoint.sessionId = static_cast<uint64_t>(getpid());
  // The connection is the one this server made to the hatcher that launched it.
  endpoint.knownPeer = true;
  hq::transport::PeerIdentity peer;
  std::unique_ptr<hq::transport::RemoteConnection> made;
  // The stream owns a duplicate, so that finish() can still shut the socket down.
  int duplicate = fcntl(socket_, F_DUPFD_CLOEXEC, 0);
  hq::Status status = duplicate < 0 ? hq::HQ_E_CLOSED
                                    : hq::transport::acceptSession(
                                          hq::transport::plainStream(duplicate), preread,
                                          endpoint, {}, &made, &peer);
  if (status != hq::HQ_OK)
    std::fprintf(stderr, "hqserver: the hatcher's session did not open: status 0x%08x\n", status);
  // Both fields change under one hold: over() would take opened_ with a null connection_ for a
  // failed opening.
  std::lock_guard<std::mutex> hold(mutex_);
  opened_ = true;
  connection_ = std::move(made);
}

bool Registration::over() {
  std::lock_guard<std::mutex> hold(mutex_);
  return opened_ && (!connection_ || connection_->ended() != hq::HQ_OK);
}

void Registration::waitForEnd() {
  while (!requests_.waitForEnd(kLookAgain) && !over()) {
  }
}

void Registration::finish() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Shutting down socket_ also ends the duplicate the opening reads from, so the join below
    // returns. Once opened, the socket is left alone for the calls still to be answered.
    if (!opened_) shutdown(socket_, SHUT_RDWR);
  }
  if (opening_.joinable()) opening_.join();
  // Null after a failed opening or an earlier finish(), so the destructor may call it again.
  if (!connection_) return;
  connection_->drain(kAnswerTime);
  if (calls_) calls_->finish(kAnswerTime);
  // The reference goes back before close(), while the connection can still carry the release.
  if (std::optional<hq::wire::WireRef> activity = requests_.takeActivity())
    connection_->release(*activity);
  connection_->close();
  connection_.reset();
}

}  // namespace hqserver

// Where the metadata server meets its callers: its listening sockets (a local socket, or a TCP
// port served with TLS at every address or at the listen addresses given), a thread that accepts
// on them, and one thread per connection that runs its opening and login and then holds the
// session until it ends. Its port is bounded as srvhatch's ports are: at most
// ServingLimits::connections connections at once (openings included), the oldest that has not
// sent its first message closed to make room for a newcomer when they are all taken; at most
// ServingLimits::openingsPerAddress connections from one peer address that have not logged in
// yet; and a connection's TLS handshake and first message (its opening and hello) must come
// within ServingLimits::firstMessage. A client beyond a bound is closed as soon as it is
// accepted. The stop ends every connection before it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hq/byte_stream.h"
#include "platform/extensions/hqruxsam/port_load.h"
#include "platform/host/local_socket_file.h"
#include "runtime/login/period_tally.h"
#include "services/metaserver/serving/caller_admission.h"
#include "services/metaserver/serving/metadata_service.h"
#include "services/metaserver/serving/server_log.h"
#include "platform/host/tls_server.h"

namespace hq::meta {

struct ServingLimits {
  size_t connections = 64;
  // A few: a host's launched servers log in one after the other as they start.
  uint32_t openingsPerAddress = 8;
  std::chrono::milliseconds firstMessage{5000};
};

class ConnectionServer {
 public:
  ConnectionServer(const MetadataService* service, CallerAdmission* admission, ServerLog* log,
                   ServingLimits limits = {});
  ~ConnectionServer() { stop(); }
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // A local socket at `path`: every local user may connect, the access file decides who reads.
  bool openLocal(const std::string& path, std::string* error);
  // A TCP port at each of `addresses` (numeric; none: every address), each connection a TLS
  // server session of `tls` (kept by the caller until stop()).
  bool openTcp(const std::string& port, const std::vector<std::string>& addresses,
               const TlsServer* tls, std::string* error);
  // Accepts on a thread of its own from now on.
  bool start(std::string* error);
  // Stops accepting, removes the local socket and ends every connection: a session's calls get
  // at most 2 s to be answered. Returns once every connection's thread is gone.
  void stop();
  // Connections served now (openings included).
  size_t connections() const;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRefusalPeriod{10};

  struct Slot {
    std::thread thread;
    int shutdownFd = -1;  // a duplicate of the socket: shut down to end an opening at once
    uint32_t id = 0;      // in the order of the accepts
    std::string peerText;
    std::string address;  // the peer's, the key of the bound per address
    PortSlot place;       // in the bound of all connections
    Clock::time_point firstDeadline;
    bool silent = true;   // its first message has not come yet
    bool opening = true;  // its opening runs: the stop shuts its socket
    bool counted = true;  // among its address's openings: not logged in yet
    bool ended = false;   // the session ended
    bool done = false;    // the thread is finishing
  };

  bool listenAt(const std::string& address, uint16_t port, std::string* error);
  void acceptLoop();
  // Waits for the stop, a client, or `milliseconds`; -1 once stopping, else how many sockets
  // have clients waiting.
  int pause(int milliseconds, bool withClients);
  // Accepts the clients waiting on the socket: the error of a shortage (no descriptor or memory
  // left), else 0.
  int acceptOn(int listenFd);
  void admitSocket(int fd);
  // Why a new client from `address` cannot be served (nullptr: it can); may make room.
  const char* refusalLocked(const std::string& address);
  void refuse(int fd, const std::string& peerText, const char* why);
  // Closes the oldest connection that has not sent its first message; false when none is left.
  bool makeRoomLocked();
  void closeSilentLocked(Slot& slot);
  // Ends the openings whose first message is overdue and logs what is due; the time until the
  // next deadline, in milliseconds.
  int tick();
  void serve(Slot* slot, int fd);
  Status open(Slot* slot, int fd, std::unique_ptr<transport::RemoteConnection>* connection);
  void heard(Slot* slot);
  // Takes the connection out of its address's openings (at its login, or when its opening
  // failed); `opened`: the opening is over, so that the stop no longer shuts it.
  void endOpening(Slot* slot, bool opened);
  void hold(Slot* slot, transport::RemoteConnection& connection);
  void finish(Slot* slot);
  // Joins the threads of connections that ended; under the lock.
  void reapLocked();

  const MetadataService* const service_;
  CallerAdmission* const admission_;
  ServerLog* const log_;
  const ServingLimits limits_;
  const TlsServer* tls_ = nullptr;
  LocalSocketFile local_;
  std::vector<int> listenFds_;  // the TCP sockets, or local_.fd
  int stopFd_ = -1;  // an eventfd: readable once stop() asks the accepting thread to end
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool full_ = false;  // the bound was met: logged once until a client is served again
  uint64_t sessions_ = 0;
  uint32_t lastId_ = 0;
  std::shared_ptr<PortLoad> load_;
  std::unordered_map<std::string, uint32_t> openings_;  // by peer address
  PeriodTally refusals_{kRefusalPeriod};                // clients refused, told once a period
  std::list<std::unique_ptr<Slot>> slots_;
};

}  // namespace hq::meta

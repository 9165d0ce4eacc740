// Where the metadata server meets its callers: one listening socket (a local socket, or a TCP
// port served with TLS), a thread that accepts on it, and one thread per connection that runs its
// opening and login and then holds the session until it ends. At most kMaxConnections connections
// are served at once (openings included); a client beyond them is closed as soon as it is
// accepted. The stop ends every connection before it returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hq/byte_stream.h"
#include "platform/host/local_socket_file.h"
#include "services/metaserver/serving/caller_admission.h"
#include "services/metaserver/serving/metadata_service.h"
#include "services/metaserver/serving/server_log.h"
#include "platform/host/tls_server.h"

namespace hq::meta {

inline constexpr size_t kMaxConnections = 64;

class ConnectionServer {
 public:
  ConnectionServer(const MetadataService* service, const CallerAdmission* admission, ServerLog* log,
                   size_t maxConnections = kMaxConnections)
      : service_(service), admission_(admission), log_(log), maxConnections_(maxConnections) {}
  ~ConnectionServer() { stop(); }
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // A local socket at `path`: every local user may connect, the access file decides who reads.
  bool openLocal(const std::string& path, std::string* error);
  // A TCP port on every address, each connection a TLS server session of `tls` (kept by the
  // caller until stop()).
  bool openTcp(const std::string& port, const TlsServer* tls, std::string* error);
  // Accepts on a thread of its own from now on.
  bool start(std::string* error);
  // Stops accepting, removes the local socket and ends every connection: a session's calls get
  // at most 2 s to be answered. Returns once every connection's thread is gone.
  void stop();
  // Connections served now (openings included).
  size_t connections() const;

 private:
  struct Slot {
    std::thread thread;
    int shutdownFd = -1;  // a duplicate of the socket: shut down to end an opening at once
    bool opening = true;
    bool ended = false;  // the session ended
    bool done = false;   // the thread is finishing
  };

  void acceptLoop();
  bool pause(int milliseconds);
  void admitSocket(int fd);
  void serve(Slot* slot, int fd, std::string peerText);
  Status open(int fd, const std::string& peerText,
              std::unique_ptr<transport::RemoteConnection>* connection);
  void hold(Slot* slot, transport::RemoteConnection& connection);
  void finish(Slot* slot);
  // Joins the threads of connections that ended; under the lock.
  void reapLocked();

  const MetadataService* const service_;
  const CallerAdmission* const admission_;
  ServerLog* const log_;
  const size_t maxConnections_;
  const TlsServer* tls_ = nullptr;
  LocalSocketFile local_;
  int listenFd_ = -1;  // the TCP socket, or local_.fd
  int stopFd_ = -1;    // an eventfd: readable once stop() asks the accepting thread to end
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool full_ = false;  // the bound was met: logged once until a client is served again
  uint64_t sessions_ = 0;
  std::list<std::unique_ptr<Slot>> slots_;
};

}  // namespace hq::meta

// The remote-call session a version-2 hatcher opens on the Connect Back connection once the
// Connect Back conversation is over: hqserver serves it (the hatcher is the caller) on threads of
// its own while the main thread serves the client.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "examples/hqserver/activity_calls.h"
#include "examples/hqserver/hosted_runtime.h"
#include "examples/hqserver/launched_server.h"
#include "platform/rux/transport/remote_connection.h"

namespace hqserver {

class Registration {
 public:
  // Serves the session on `connection` (taken), whose opening begins with `preread`. `calls`,
  // when given, makes the server's activity calls once the hatcher registered it; `runtime`,
  // when given, serves the interfaces the server is administered by; `reconnect`, when given,
  // is the port the hatcher may have the server listen on. All three must outlive the
  // registration.
  Registration(int connection, std::vector<uint8_t> preread, ActivityCalls* calls = nullptr,
               HostedRuntime* runtime = nullptr, ReconnectPort* reconnect = nullptr);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Waits until the hatcher asks the server to end (Close, Abandon, a stop) or the session ends
  // or fails to open (said on standard error).
  void waitForEnd();
  // The end is asked for: the server's own decision (its client is done).
  void endNow() { requests_.endAsked(); }
  // The server is to stop now: its clients are let go (StopServer, a deferred stop).
  void stopNow() { requests_.stopAsked(); }
  bool stopping() { return requests_.stopping(); }
  // Ends the session: the calls it runs answer first (at most 2 s), then the activity calls
  // asked so far (at most 2 s), the hatcher's reference goes back and the connection closes.
  // Idempotent.
  void finish();

 private:
  void open(std::vector<uint8_t> preread);
  bool over();

  int socket_;  // shut down to end an opening that never comes
  ActivityCalls* const calls_;
  HatcherRequests requests_;
  std::shared_ptr<hq::transport::RemoteObject> server_;
  std::mutex mutex_;
  bool opened_ = false;  // the opening is over, either way
  std::unique_ptr<hq::transport::RemoteConnection> connection_;
  std::thread opening_;
};

}  // namespace hqserver

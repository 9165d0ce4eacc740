// The remote-call connections the runtime serves: one per accepted stream, each exporting the
// served component of the class its hello names, in a session of the caller it authenticated.
// The opening runs on a thread of the connection, the calls on the connection's own threads; a
// connection that ended is reaped by a thread of this set. Connections end when the set is told
// to end them, or when the component they export stops being served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hq/byte_stream.h"
#include "hq/rux.h"
#include "platform/rux/serving/remote_logins.h"
#include "platform/rux/transport/session_opening.h"

namespace hq::rux {

class ServedComponent;

// A connection this process opened as the caller.
struct CallerConnection {
  std::shared_ptr<transport::RemoteConnection> connection;
  std::shared_ptr<ByteStream> stream;          // shut down to end the connection
  std::shared_ptr<ServedComponent> component;  // whose interfaces calls hand over; may be null
  wire::WireRef root;                          // the peer's root reference, one use
};

// A caller served now on a connection it opened.
struct ClientSession {
  std::u16string user;
  std::u16string host;
  double enterTime = 0;  // seconds since 1970-01-01 00:00 UTC
};

class ServedConnections {
 public:
  explicit ServedConnections(const transport::ConnectionOptions& options = {});
  ~ServedConnections();
  ServedConnections(const ServedConnections&) = delete;
  ServedConnections& operator=(const ServedConnections&) = delete;

  // Takes the stream; returns at once. HQ_E_CLOSED once the set was ended.
  Status serve(std::unique_ptr<ByteStream> stream, const uint8_t* preread, size_t prereadSize,
               std::u16string peerAddress);
  // Opens a session as the caller on `stream` (RuxExtension::openConnection: the opening and
  // hello were sent, the answer is read after `preread`) on this thread and keeps the connection
  // among this set's, so that endAll and the end of the component served for `servedClass` end
  // it too; unless settled within `settle` (zero: no deadline), the reaper ends it with
  // HQ_E_TIMEOUT. HQ_E_CLOSED once the set was ended.
  Status openOutgoing(std::unique_ptr<ByteStream> stream, std::span<const uint8_t> preread,
                      const RuxUuid& servedClass, const std::string& caller,
                      std::chrono::milliseconds settle, RuxPeerConnection** out);
  // The same for a component given by reference (its use taken over in every case; null: none
  // is served), the connection handed over whole; `hello` is sent first unless null (sent
  // already).
  Status openAsCaller(std::unique_ptr<ByteStream> stream, std::span<const uint8_t> preread,
                      const wire::Hello* hello, CompRef* served, const std::string& caller,
                      CallerConnection* out);
  // Ends every connection and waits until their calls are over; later streams are refused. Not
  // from a call a served connection runs.
  void endAll();
  // Ends, in every set, the connections exporting the component behind `ref`, without waiting.
  static void componentEnded(const CompRef* ref);

  // Connections opening or open, the ones that ended and are not reaped yet included.
  size_t count();

  // The callers of the connections served (not those this process opened) whose session began
  // and that have not ended, in the order they came.
  std::vector<ClientSession> clients();
  // Runs `then` once no connection served is left with its calls (the ones this process opened do
  // not count): at once on this thread when there is none, else on the reaper's thread. A later
  // call replaces a waiting one and null cancels it; nothing runs once the set was ended.
  void whenNoClients(std::function<void()> then);

 private:
  struct Connection;

  void open(const std::shared_ptr<Connection>& connection, std::vector<uint8_t> preread);
  // Joins a connection to the set (the reaper starts with the first one).
  Status add(const std::shared_ptr<Connection>& connection);
  Status admit(Connection& connection, const wire::Hello& hello, transport::PeerIdentity* peer,
               transport::ServerEndpoint* chosen);
  void shutDown(const CompRef* ref);
  void reap();
  static void finish(Connection& connection);
  // What is due once served connections were finished: the lock is held.
  std::function<void()> clientsFinished(size_t finished);

  const transport::ConnectionOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<Connection>> connections_;
  std::thread reaper_;
  bool ended_ = false;
  uint64_t lastSession_ = 0;
  size_t clients_ = 0;  // served connections not finished yet
  std::function<void()> noClients_;
  RemoteLogins logins_;
};

}  // namespace hq::rux

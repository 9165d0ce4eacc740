// One accepted TCP connection: its references, its bounded input while a protocol decides, its
// bounded output queue, the order of the entries called for it (one at a time), and its graceful
// close.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/port_load.h"
#include "platform/extensions/hqruxsam/reactor.h"
#include "platform/extensions/hqruxsam/tls_session.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace hq {

class Logger;
struct BridgeState;
class ConnectionImpl;
class ConnectionTable;
class StallWatch;

enum class JobKind : uint8_t { Accept, DataReport, Abort, End, Resume };

// What a connection needs of the service that accepted it.
class ConnectionHost {
 public:
  virtual Reactor& reactor() = 0;
  virtual ConnectionTable& table() = 0;
  // Runs connection->runQueuedJob() on a callback thread (or here, once the threads are gone).
  virtual void dispatch(ConnectionImpl* connection) = 0;
  virtual ProtocolBinding* binding(uint32_t kind) = 0;
  virtual ListenerService* service() = 0;
  virtual StallWatch& stallWatch() = 0;
  virtual Logger* logger() = 0;
  // The server side of TLS, or null when no certificate was given.
  virtual SSL_CTX* tlsContext() = 0;
  // The client of connection is refused with status for why (the messages it is sent): logged
  // with its address and port, once per address and period, the rest of the period summarised.
  virtual void logRefusal(const ConnectionImpl& connection, Status status, const std::u16string& why) = 0;

 protected:
  ~ConnectionHost() = default;
};

class ConnectionImpl final : public ListenerConnection, public Reactor::Watch {
 public:
  // Takes the socket (non-blocking) and enters the table; start() asks for the first offer.
  ConnectionImpl(ConnectionHost& host, int fd, uint16_t port,
                 const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT], std::u16string peer,
                 uint16_t peerPort);
  ConnectionImpl(const ConnectionImpl&) = delete;
  ConnectionImpl& operator=(const ConnectionImpl&) = delete;
  // A client usually sends its first bytes with its connect, so the offer is asked for at once
  // rather than after a round through the reactor; it waits for readiness when nothing came yet.
  void start();
  uint16_t peerPort() const { return peerPort_; }
  ConnectionHost& host() const { return host_; }

  void release() override;
  Status read(void* dest, uint64_t* count, uint32_t flags, uint64_t reserved) override;
  Status rearm(uint32_t flags) override;
  Status send(const void* bytes, uint64_t count, uint32_t flags) override;
  Status close() override;
  void addRef() override;
  Status awaitAnswer(uint32_t timeoutMs) override;

  bool tryAddRef();
  // Ends the connection unless someone did first: the status word, then the accepted reference.
  void end(Status status);
  void onEvents(uint32_t events) override;
  // Runs the entry asked for (one at a time) on a callback thread; then lets the next one be
  // asked for.
  void runQueuedJob();
  void retain() { life_.fetch_add(1); }
  // retain, unless the connection is being freed.
  bool tryRetain();
  void dropLife();
  // The stall watch's look: a peer that took none of the queued output for the send time-out
  // fails the connection; a lingering one is closed once it is overdue.
  void checkPeer(std::chrono::steady_clock::time_point now, std::chrono::milliseconds sendTimeout);
  // Service teardown, once no thread runs anything for the connection: closes and frees it.
  void forceClose();

  // Reads what has arrived, up to *count bytes, without waiting: HQ_OK with *count 0 when nothing
  // has; HQ_E_CLOSED once the peer closed or failed.
  Status readNow(void* dest, uint64_t* count);
  // The peer has until `deadline` for its first complete message (a protocol taking the
  // connection): else the connection is closed.
  void awaitFirstMessage(std::chrono::steady_clock::time_point deadline);
  // What the protocol took was not the whole first message (the own Rux port's Bridge request,
  // which the remote-call hello follows): the first deadline holds again.
  void firstMessageGoesOn();
  // A full port makes room: ends the connection when nobody has taken it yet. True when it did.
  bool endUnknown();

  // The bytes that came before a protocol took the connection (for the Bridge request reader).
  const std::vector<uint8_t>& acceptBytes() const { return acceptBuffer_; }
  // The Bridge request read whole, with what the client sent after it: the conversation begins.
  void keepRequest(std::vector<uint8_t> request, std::vector<uint8_t> after);
  // Ended, or closed by whoever has it: nobody goes on with its conversation.
  bool closing();
  int descriptor() const { return fd_; }
  // The socket lives on in another process or with another owner: nothing more is read from it,
  // and at the end it is closed without shutting anything down, since a shutdown would reach the
  // other copy too.
  void markHandedOver();
  // The connection's place in its port's load, given back when its socket closes.
  void holdSlot(PortSlot slot) { slot_ = std::move(slot); }
  // For a hand-over inside this process: what waits in the output queue is sent first (at most
  // the read time-out is waited for it: HQ_E_OUTPUT_FULL after it), then the TLS session (null
  // for a clear connection), which the listener no longer uses, and the decrypted bytes nobody
  // read, appended to *unread. HQ_E_TLS when the session cannot move (a record half read).
  Status releaseTls(SSL** ssl, std::vector<uint8_t>* unread);
  Status flushQueued(std::chrono::milliseconds limit);

  // A Bridge conversation whose server was obtained waits for the hand-over: nothing is read from
  // the client, whose end (or reset) is still seen, and the stall watch looks at the deadline.
  // Either ends the wait through the conversation (bridgeWaitEnded).
  void awaitHandOver(std::chrono::steady_clock::time_point deadline);
  // The parked Bridge conversation is to run again: on a callback thread, after the entry that
  // runs now when one does; nothing once the connection ended.
  void resumeParked();
  // The peer's bytes the listener read and nobody took: inside the handler, a copy of all that
  // came so far; those kept after a Bridge request; then decrypted ones. At most capacity of them
  // are appended to *out.
  void takeUnread(size_t capacity, std::vector<uint8_t>* out);
  size_t unreadSize();
  // An encrypted client's side of the hand-over: the end of a socket pair a launched server
  // inherits (made once), the other end the listener's.
  Status childEnd(int* fd);
  // The launched server has the pair's end: from now on the reactor relays between the TLS client
  // and the listener's end, in both directions, until either side ends.
  void startRelay();
 private:
  enum class Phase { Accepting, Conversing, Owned, Relaying, Ended };

  // The listener's end of an encrypted client's socket pair in the reactor's set.
  class RelayWatch final : public Reactor::Watch {
   public:
    explicit RelayWatch(ConnectionImpl* owner) : owner_(owner) {}
    void onEvents(uint32_t events) override { owner_->onRelayEvents(events); }

   private:
    ConnectionImpl* owner_;
  };

  using Clock = std::chrono::steady_clock;

  // Life and entries (connection_life.cpp).
  ~ConnectionImpl();
  // Marks the entry as running or queued; the caller hands it to a callback thread (or runs it)
  // once the lock is released.
  void queueLocked(JobKind kind);
  void finishJob();
  // Arms the reactor for what the connection waits for; false when the socket could not join it.
  bool rearmLocked();

  // Reading (connection_read.cpp).
  // Milliseconds until `deadline`, 0 once it has passed.
  static int millisecondsLeft(Clock::time_point deadline);
  // A read that waits for bytes until `deadline`.
  Status readUntil(void* dest, uint64_t* count, bool partial, Clock::time_point deadline);
  Status readAvailable();
  // Takes bytes read from the socket: the first ones tell whether the connection is TLS, then
  // they go to the TLS session or to the accept buffer. A TLS refusal is its status.
  Status takeRawLocked(const uint8_t* bytes, size_t count);
  // Moves decrypted bytes into the accept buffer, up to the input limit.
  void takePlain();
  // A read of an encrypted conversation: decrypted bytes, the socket read as they run out.
  Status readTls(uint8_t* dest, uint64_t want, bool partial, Clock::time_point deadline,
                 uint64_t* count);
  // After a receive that took nothing: HQ_OK to try again (interrupted, or readable again before
  // the deadline), HQ_E_TIMEOUT, or HQ_E_CLOSED with the peer's end or the error noted.
  Status afterEmptyRecv(ssize_t n, int fd, Clock::time_point deadline);

  // The output queue (connection_output.cpp).
  // Queues bytes for the peer as send does once its checks passed.
  void queueOutputLocked(const uint8_t* bytes, size_t count);
  // Sends what the socket takes now; true when all of it went.
  bool sendNowLocked(const uint8_t* bytes, size_t count, size_t* sent);
  void flushLocked();
  bool outputPendingLocked() const { return outSent_ < out_.size(); }
  uint64_t queuedLocked() const { return out_.size() - outSent_; }
  bool outputRoomLocked() const { return queuedLocked() < HQ_OUTPUT_RESUME_MARK; }
  // Queues an output report when one was asked for and there is room; true when the caller is to
  // hand it to a callback thread.
  bool queueOutputReportLocked();

  // The close (connection_close.cpp).
  void runEnd();
  // Ended and every byte handed to the system: the sending side is shut down and input is
  // dropped until the peer closes.
  void startLingerLocked();
  void discardInputLocked();
  // A peer that took nothing for too long gets a reset at the close, not the rest of its output.
  void resetOnCloseLocked();
  void closeSocketLocked();

  // TLS (connection_tls.cpp).
  Status decideTlsLocked();
  Status feedTlsLocked(const uint8_t* bytes, size_t count);
  // Sends what the TLS session produced (handshake messages, alerts).
  void sendTlsOutputLocked();
  void sendCloseNotifyLocked();
  bool handshakingLocked() const { return tls_ && !tls_->established(); }
  // Decrypted input waits for the conversation: the socket's readiness would not tell of it.
  bool plainWaitingLocked() const;
  void logRefusal(const char* why);

  // What the peer owes, and by when (connection_deadlines.cpp).
  // The connection is in the stall watch exactly while its peer owes it progress.
  void watchPeerLocked();
  // A client that stops inside its TLS handshake loses the connection after the send time-out:
  // true when the connection is in its handshake.
  bool endOverdueHandshake(Clock::time_point now, std::chrono::milliseconds sendTimeout);
  // Whether the first message is overdue; if so it stops being awaited.
  bool firstMessageOverdueLocked(Clock::time_point now);
  // The peer is overdue on a connection that still converses: it fails as a reset would.
  void failStalledLocked(bool* runAbort, bool* endOwned);
  // The answer awaited has not come by its deadline; if so it stops being awaited.
  bool answerOverdueLocked(Clock::time_point now);
  // The client's side while waiting for the hand-over: its end or a reset ends the wait.
  bool waitEndedByClientLocked(uint32_t events);

  // The port's protocols and their entries (connection_protocols.cpp).
  void runAccept();
  void runDataReport();
  void runAbort();
  // The offer of the bytes so far to the port's protocols: true once the connection is settled
  // (taken, or ended).
  bool offerToHandlers();
  // A Bridge request goes to its handler whole: false while it has not come whole (the offer
  // waits), or when it is over the input limit (the client is refused; *ended is set).
  bool bridgeRequestWhole(bool* ended);
  static void releaseAcceptInfo(ListenerAcceptInfo* info);

  // The relay of an encrypted client handed to a launched server (connection_relay.cpp): the
  // client's readiness (under the lock; true when the relay is over), the local end's readiness,
  // moving bytes each way, and the interest each socket has now.
  bool relayClientLocked(uint32_t events);
  void onRelayEvents(uint32_t events);
  void relayFromClientLocked();
  void relayToLocalLocked();
  void relayFromLocalLocked();
  void rearmRelayLocked();
  void closeRelayLocked();

  ConnectionHost& host_;
  std::u16string peerText_;
  const uint16_t peerPort_;
  uint8_t protocols_[HQ_LISTEN_PROTOCOL_COUNT];
  std::atomic<int32_t> refs_{1};  // the accepted reference
  // The references taken together, and (once the socket is watched) the reactor's watch.
  std::atomic<int32_t> life_{1};

  std::mutex mutex_;
  int fd_;
  Phase phase_ = Phase::Accepting;
  bool busy_ = false;         // an entry runs or is queued
  JobKind job_ = JobKind::Accept;  // the entry running or queued
  // In the reactor's set: not before the first entry is done, so that a connection answered
  // and ended in it never costs the reactor anything.
  bool watched_ = false;
  bool readWanted_ = true;
  bool errorSeen_ = false;    // reset or socket error: an abort is owed
  bool abortDelivered_ = false;
  bool peerClosed_ = false;
  bool endPending_ = false;   // the last reference went while an entry ran
  bool closeRequested_ = false;
  bool closeEnded_ = false;
  bool draining_ = false;     // ended: the socket closes once the output has gone
  bool outputWanted_ = false; // a report is owed once the output has room
  bool lingering_ = false;    // ended, sending side shut down: waiting for the peer to close
  bool handedOver_ = false;
  bool awaitingHandOver_ = false;  // a Bridge conversation waits for its launched server
  bool resumeOwed_ = false;        // a resume came while an entry ran
  bool awaitingFirst_ = false;     // the peer's first complete message has not come
  bool awaitingAnswer_ = false;    // the peer owes the conversation an answer (awaitAnswer)
  std::chrono::steady_clock::time_point answerDeadline_;
  std::chrono::steady_clock::time_point firstDeadline_;
  std::chrono::steady_clock::time_point handOverDeadline_;
  bool peerWatched_ = false;  // in the stall watch
  std::chrono::steady_clock::time_point lastProgress_;  // the peer last took output
  int lastUnsent_ = 0;        // lingering: bytes the system still held for the peer at the last look
  uint64_t discarded_ = 0;    // lingering: input dropped so far
  bool recordDestroyed_ = false;
  std::vector<uint8_t> out_;
  size_t outSent_ = 0;

  // What a handler is handed through acceptInfo, with the way back to the connection that the
  // release entry needs (the back pointer itself is the handler's to clear).
  struct AcceptInfoBox {
    ListenerAcceptInfo info;
    ConnectionImpl* owner;
  };

  std::vector<uint8_t> acceptBuffer_;
  AcceptInfoBox acceptBox_{{}, this};
  bool acceptReleased_ = false;
  std::vector<uint8_t> request_;
  std::unique_ptr<BridgeState> bridge_;
  PortSlot slot_;

  bool tlsDecided_ = false;  // the first bytes told whether the connection is TLS
  std::unique_ptr<TlsSession> tls_;  // till the connection is handed over

  // An encrypted client handed to a launched server: the pair (the child's end is closed once
  // the child has it), the decrypted bytes on their way to the local end (bounded: the client is
  // not read while they fill kRelayBuffer), and which sides have ended.
  int childEnd_ = -1;
  int localEnd_ = -1;
  bool localWatched_ = false;
  RelayWatch relayWatch_{this};
  std::vector<uint8_t> toLocal_;
  size_t toLocalSent_ = 0;
  bool clientDone_ = false;  // the client ended its side: the local end's sending side follows
  bool localShut_ = false;   // the local end's sending side is shut down
  bool relayOver_ = false;   // the server ended its side, or failed
  std::chrono::steady_clock::time_point handshakeStart_;
};

}  // namespace hq

// One accepted TCP connection: its references, its bounded input while a protocol decides, its
// queued output, and the order of the entries called for it (one at a time).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/reactor.h"

namespace hq {

class ConnectionImpl;
class ConnectionTable;

enum class JobKind : uint8_t { Accept, DataReport, Abort, End };

// What a connection needs of the service that accepted it.
class ConnectionHost {
 public:
  virtual Reactor& reactor() = 0;
  virtual ConnectionTable& table() = 0;
  // Runs connection->runJob(kind) on a callback thread (or here, once the threads are gone).
  virtual void dispatch(ConnectionImpl* connection, JobKind kind) = 0;
  virtual ProtocolBinding* binding(uint32_t kind) = 0;
  virtual ListenerService* service() = 0;

 protected:
  ~ConnectionHost() = default;
};

class ConnectionImpl final : public ListenerConnection, public Reactor::Watch {
 public:
  // Takes the socket (non-blocking) and enters the table; start() begins watching it.
  ConnectionImpl(ConnectionHost& host, int fd, uint16_t port,
                 const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT], std::u16string peer);
  ConnectionImpl(const ConnectionImpl&) = delete;
  ConnectionImpl& operator=(const ConnectionImpl&) = delete;
  Status start();

  void release() override;
  Status read(void* dest, uint64_t* count, uint32_t flags, uint64_t reserved) override;
  Status rearm(uint32_t reserved) override;
  Status send(const void* bytes, uint64_t count, uint32_t flags) override;
  Status close() override;
  void addRef() override;

  bool tryAddRef();
  // Ends the connection unless someone did first: the status word, then the accepted reference.
  void end(Status status);
  void onEvents(uint32_t events) override;
  // Runs one entry on a callback thread; then lets the next one be asked for.
  void runJob(JobKind kind);
  void retain() { life_.fetch_add(1); }
  void dropLife();
  // Service teardown, once no thread runs anything for the connection: closes and frees it.
  void forceClose();

  // The bytes that came before a protocol took the connection (for the Bridge request reader).
  const std::vector<uint8_t>& acceptBytes() const { return acceptBuffer_; }
  void keepRequest(std::vector<uint8_t> request);
  int descriptor() const { return fd_; }

 private:
  enum class Phase { Accepting, Conversing, Owned, Ended };

  ~ConnectionImpl();
  void runAccept();
  void runDataReport();
  void runAbort();
  void runEnd();
  void finishJob();
  // The offer of the bytes so far to the port's protocols: true once the connection is settled
  // (taken, or ended).
  bool offerToHandlers();
  Status readAvailable();
  void flushLocked();
  void rearmLocked();
  void closeSocketLocked();
  bool outputPendingLocked() const { return outSent_ < out_.size(); }
  static void releaseAcceptInfo(ListenerAcceptInfo* info);

  ConnectionHost& host_;
  std::u16string peerText_;
  uint8_t protocols_[HQ_LISTEN_PROTOCOL_COUNT];
  std::atomic<int32_t> refs_{1};  // the accepted reference
  std::atomic<int32_t> life_{2};  // the references taken together, and the reactor's watch

  std::mutex mutex_;
  int fd_;
  Phase phase_ = Phase::Accepting;
  bool busy_ = false;         // an entry runs or is queued
  bool readWanted_ = true;
  bool errorSeen_ = false;    // reset or socket error: an abort is owed
  bool abortDelivered_ = false;
  bool peerClosed_ = false;
  bool endPending_ = false;   // the last reference went while an entry ran
  bool closeRequested_ = false;
  bool closeEnded_ = false;
  bool draining_ = false;     // ended: the socket closes once the output has gone
  bool recordDestroyed_ = false;
  std::vector<uint8_t> out_;
  size_t outSent_ = 0;

  std::vector<uint8_t> acceptBuffer_;
  ListenerAcceptInfo info_;
  bool acceptReleased_ = false;
  std::vector<uint8_t> request_;
};

}  // namespace hq

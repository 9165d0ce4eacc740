// One remote-call connection over a connected byte stream, after its opening and hello: calls
// in both directions, the reading that cuts the peer's frames (one thread at a time), workers that
// run the peer's calls, and the references each side exported to the other (docs/protocols.md,
// "Remote calls").
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "hq/byte_stream.h"
#include "hq/status.h"
#include "platform/rux/transport/call_bytes.h"
#include "platform/rux/transport/call_workers.h"
#include "platform/rux/transport/event_listeners.h"
#include "platform/rux/transport/event_outbox.h"
#include "platform/rux/transport/export_table.h"
#include "platform/rux/transport/pending_calls.h"
#include "platform/rux/transport/remote_object.h"
#include "platform/rux/transport/subscription_table.h"
#include "platform/rux/wire/frame.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::transport {

struct ConnectionOptions {
  std::chrono::milliseconds callTimeout{30000};  // for calls that name none of their own
  std::chrono::milliseconds sendTimeout{30000};  // a peer that reads nothing for this long ends it
  size_t maxWorkers = 8;                         // threads running the peer's calls at once
  size_t maxWaitingCalls = 64;                   // the peer's calls waiting for a thread
  size_t eventQueueBound = 256;                  // events waiting per subscription of the peer
  // The bytes of the peer's calls read and not answered yet, on this connection and on all the
  // connections of the process: a call beyond either is refused with HQ_E_RUX_MEMORY_BOUND.
  size_t callBytesPerConnection = size_t{64} << 20;
  size_t callBytesPerProcess = size_t{256} << 20;
};

class RemoteConnection {
 public:
  // Takes the stream (closed with the connection). Nothing is read before start().
  RemoteConnection(std::unique_ptr<ByteStream> stream, const ConnectionOptions& options,
                   uint32_t bodyLimit);
  ~RemoteConnection();
  RemoteConnection(const RemoteConnection&) = delete;
  RemoteConnection& operator=(const RemoteConnection&) = delete;

  // Starts the reading; bytes already taken from the socket (after the hello) are read first.
  void start(std::vector<uint8_t> firstBytes = {});

  // Hands the peer one use of a reference to `object` under `iid`.
  Status exportObject(const std::shared_ptr<RemoteObject>& object, const RuxUuid& iid,
                      wire::WireRef* ref);
  size_t exportCount() const { return exports_.size(); }
  // What this side exported under `exportId` while the peer holds it (a reference the peer hands
  // back), or null.
  std::shared_ptr<RemoteObject> exported(uint32_t exportId, RuxUuid* iid) const {
    return exports_.find(exportId, iid);
  }

  // Calls a reference the peer exported. HQ_OK: *reply holds the method's result and outputs.
  // Otherwise the status of the peer's error frame, HQ_E_TIMEOUT or HQ_E_CLOSED.
  Status call(const wire::WireRef& target, uint16_t method, std::vector<wire::CallValue> args,
              wire::Reply* reply, std::optional<std::chrono::milliseconds> timeout = {});
  // A reference to interface `iid` of the peer's object (one use, to be released), or
  // HQ_E_RUX_NO_INTERFACE.
  Status query(const wire::WireRef& target, const RuxUuid& iid, wire::WireRef* out,
               std::optional<std::chrono::milliseconds> timeout = {});
  // call() and query() without waiting: HQ_OK once asked, and `then` runs once with what
  // call() or query() would answer, on the thread reading the connection or on the thread that
  // ends the connection (HQ_E_CLOSED, or HQ_E_TIMEOUT at the deadline); it must not wait. On a
  // failure `then` never runs.
  Status callAsync(const wire::WireRef& target, uint16_t method, std::vector<wire::CallValue> args,
                   std::function<void(Status, wire::Reply)> then);
  Status queryAsync(const wire::WireRef& target, const RuxUuid& iid,
                    std::function<void(Status, wire::WireRef)> then);
  // The connection ends with HQ_E_TIMEOUT, failing its requests so, once its owner finds it
  // past `deadline` (expireIfDue); settle() drops the deadline.
  void setDeadline(std::chrono::steady_clock::time_point deadline);
  void settle() { deadline_.store(0); }
  // True when it ended now, its deadline passed by `now`.
  bool expireIfDue(std::chrono::steady_clock::time_point now);
  Status addRef(const wire::WireRef& target, uint32_t count = 1);
  Status release(const wire::WireRef& target, uint32_t count = 1);

  // Subscribes to the outgoing interface `eventIid` of the peer's object behind `target` (a
  // reference this side holds). HQ_OK: *cookie names the subscription, and `handler` runs on the
  // thread reading the connection for each of its events, one at a time in the order sent, until
  // unadvise or the end. Otherwise the status of the peer's error frame (HQ_E_RUX_NO_INTERFACE,
  // HQ_E_RUX_ADVISE_LIMIT, HQ_E_NOT_SUPPORTED, ...), HQ_E_TIMEOUT or HQ_E_CLOSED (an advise that
  // timed out may still have subscribed at the peer; its events are dropped here until the
  // connection ends). Neither it nor unadvise may be called from a handler (the answer is read by
  // the thread that runs it).
  Status advise(const wire::WireRef& target, const RuxUuid& eventIid, EventHandler handler,
                uint32_t* cookie, std::optional<std::chrono::milliseconds> timeout = {});
  // Ends a subscription: no handler call of it begins after this returns. HQ_OK, or the status
  // of the peer's error frame (HQ_E_RUX_UNKNOWN_SUBSCRIPTION), HQ_E_TIMEOUT, HQ_E_CLOSED.
  Status unadvise(uint32_t cookie);
  // Where the sinks of the peer's subscriptions post their events (it outlives the connection:
  // posts after the end are refused).
  const std::shared_ptr<EventOutbox>& events() const { return events_; }
  // Runs `handler` once, with why the connection ended, on the thread that ends it; at once on
  // this thread when it has ended already. A later call replaces an earlier handler.
  void onEnd(std::function<void(Status why)> handler);
  // Waits at most `limit` for the end: HQ_OK while the connection still runs, else why it ended.
  Status waitEnded(std::chrono::milliseconds limit);

  // Waits until none of the peer's calls runs or waits, at most `limit`, so that the answers of
  // calls that were running (a stop asked for by a call) still reach the peer before a close.
  // Not from a call the connection runs.
  bool drain(std::chrono::milliseconds limit) { return workers_.waitIdle(limit); }
  // Says goodbye, ends the reader, fails waiting calls with HQ_E_CLOSED and joins every thread.
  // Not from a call the connection runs.
  void close(Status reason = HQ_OK);
  // HQ_OK while the connection lives; then why it ended.
  Status ended() const { return ended_.load(); }

 private:
  void readLoop();
  // Cuts frames out of received bytes and handles them; false once this thread reads no more (the
  // connection ended, or its reading went on on another thread while this one runs a call).
  bool consume(const uint8_t* bytes, size_t count);
  // The call (or query, advise, unadvise) the last frame of a read asked for: run here while
  // another thread reads on, or handed to the workers.
  bool serveHeld();
  // Puts the reading on offer when nothing is to be read for; true when it went so.
  bool offeredIdle();
  // An answer nobody reads for itself is coming: a reading on offer goes to a thread now.
  void wakeIdleReading();
  // A caller takes the reading on offer to read its own answer, and ends so.
  bool takeCallersReading();
  void endCallersReading();
  // By a caller that took the reading on offer, until its answer or its deadline.
  void readOwnAnswer(uint32_t requestId, std::chrono::steady_clock::time_point deadline);
  // Handles the answers among the bytes read; false when the reading went on with the rest.
  bool takeAnswers(size_t count);
  // To another thread, which first handles what a caller's reading left to it.
  void handOverReading();
  bool resumeCarried();
  bool handle(wire::Frame frame);
  void serveCall(uint32_t requestId, RemoteObject& object, const wire::Call& call);
  void serveQuery(uint32_t requestId, RemoteObject& object, const wire::Query& query);
  void serveAdvise(uint32_t requestId, RemoteObject& object, const RuxUuid& eventIid);
  void serveUnadvise(uint32_t requestId, uint32_t cookie);
  // Subscription frames: advise and unadvise served on the workers, events handed to listeners.
  bool handleEvents(wire::Frame& frame);
  bool changeUses(const wire::Frame& frame);
  // Hands a call or query to the workers; refused with HQ_E_RUX_BUSY when too many wait. The last
  // frame of a read is held for serveHeld.
  void serveLater(uint32_t requestId, CallWorkers::Job job);
  template <typename Body>
  Status request(uint8_t kind, const Body& body, std::chrono::milliseconds timeout,
                 wire::Frame* answer);
  template <typename Body>
  Status requestAsync(uint8_t kind, const Body& body, PendingCalls::Then then);
  Status sendFrame(uint8_t kind, uint32_t requestId, const std::vector<uint8_t>& body);
  void sendError(uint32_t requestId, Status status);
  template <typename Body>
  Status sendBody(uint8_t kind, uint32_t requestId, const Body& body);
  template <typename WriteBody>
  Status sendBuilt(uint8_t kind, uint32_t requestId, WriteBody writeBody);
  // The peer broke the protocol: an error frame for the connection, and the end.
  bool refuse(Status status);
  void end(Status why);
  void tellEnd(Status why);

  std::unique_ptr<ByteStream> stream_;
  const ConnectionOptions options_;
  std::mutex sendMutex_;
  std::vector<uint8_t> frame_;  // the frame being sent, under sendMutex_
  ExportTable exports_;
  PendingCalls pending_;
  CallWorkers workers_;
  CallBytes callBytes_;
  const bool readsNow_;  // the stream's: callers may read their answers
  // The reading's own, used by one thread at a time (handed over through workers_).
  wire::FrameAssembler assembler_;
  std::vector<uint8_t> readBuffer_;
  bool lastOfRead_ = false;  // the frame being handled ends the bytes read
  uint32_t heldId_ = 0;
  CallWorkers::Job held_;
  struct Carried {
    Status refused = HQ_OK;            // a broken frame
    std::optional<wire::Frame> frame;  // one that is not an answer for a caller
    std::vector<uint8_t> rest;         // the bytes read after it
  };
  Carried carried_;
  std::atomic<Status> ended_{HQ_OK};
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> deadline_{0};  // steady-clock ticks; 0: none
  std::shared_ptr<EventOutbox> events_;
  SubscriptionTable subscriptions_;  // the peer's, on this side's objects
  EventListeners listeners_;         // this side's, on the peer's objects
  std::mutex endMutex_;
  std::condition_variable endChanged_;
  int callersReading_ = 0;  // under endMutex_
  std::function<void(Status)> endHandler_;
};

}  // namespace hq::transport

#include "platform/rux/transport/remote_connection.h"

#include "platform/rux/transport/socket_io.h"

namespace hq::transport {

namespace {

// How long a refusal waits for the answers of the calls that came before it.
constexpr std::chrono::milliseconds kAnswersBeforeRefusal{2000};
// The most room the frame buffer keeps between frames.
constexpr size_t kKeptFrameRoom = size_t{4} << 10;

// A reply's body, or the status the peer's error frame carries.
Status answerStatus(const wire::Frame& answer, wire::Reply* reply) {
  if (answer.kind == wire::kFrameError) {
    wire::ErrorBody error;
    Status status = wire::decodeBody(answer.body, &error);
    return status == HQ_OK ? error.status : status;
  }
  if (answer.kind != wire::kFrameReply) return HQ_E_RUX_FRAME_KIND;
  return wire::decodeBody(answer.body, reply);
}

// A query's answer: the reference its one output holds, or why there is none.
Status queryAnswer(Status status, const wire::Frame& answer, wire::WireRef* out) {
  wire::Reply reply;
  if (status == HQ_OK) status = answerStatus(answer, &reply);
  if (status != HQ_OK) return status;
  if (reply.status != HQ_OK) return reply.status;
  if (reply.outputs.size() != 1 || reply.outputs[0].kind != RUX_ARG_INTERFACE_OUT)
    return HQ_E_RUX_VALUE_KIND;
  *out = std::get<wire::WireRef>(reply.outputs[0].data);
  return HQ_OK;
}

int64_t steadyTicks(std::chrono::steady_clock::time_point when) {
  return when.time_since_epoch().count();
}

}  // namespace

RemoteConnection::RemoteConnection(std::unique_ptr<ByteStream> stream,
                                   const ConnectionOptions& options, uint32_t bodyLimit)
    : stream_(std::move(stream)),
      options_(options),
      workers_(options.maxWorkers, options.maxWaitingCalls),
      callBytes_(options.callBytesPerConnection, options.callBytesPerProcess),
      readsNow_(stream_->readsNow()),
      assembler_(bodyLimit),
      readBuffer_(64 << 10),
      events_(std::make_shared<EventOutbox>(
          [this](const std::vector<uint8_t>& body) {
            return sendFrame(wire::kFrameEvent, 0, body);
          },
          options.eventQueueBound)) {}

RemoteConnection::~RemoteConnection() { close(HQ_OK); }

void RemoteConnection::start(std::vector<uint8_t> firstBytes) {
  workers_.read([this, first = std::move(firstBytes)] {
    if (consume(first.data(), first.size())) readLoop();
  });
}

Status RemoteConnection::exportObject(const std::shared_ptr<RemoteObject>& object,
                                      const RuxUuid& iid, wire::WireRef* ref) {
  *ref = wire::WireRef{wire::kRefSenderExport, 0, iid};
  return exports_.add(object, iid, &ref->exportId);
}

Status RemoteConnection::call(const wire::WireRef& target, uint16_t method,
                              std::vector<wire::CallValue> args, wire::Reply* reply,
                              std::optional<std::chrono::milliseconds> timeout) {
  wire::Call call{target.exportId, target.iid, method, std::move(args)};
  wire::Frame answer;
  Status status = request(wire::kFrameCall, call, timeout.value_or(options_.callTimeout), &answer);
  return status == HQ_OK ? answerStatus(answer, reply) : status;
}

Status RemoteConnection::query(const wire::WireRef& target, const RuxUuid& iid,
                               wire::WireRef* out,
                               std::optional<std::chrono::milliseconds> timeout) {
  wire::Frame answer;
  Status status = request(wire::kFrameQuery, wire::Query{target.exportId, iid},
                          timeout.value_or(options_.callTimeout), &answer);
  return queryAnswer(status, answer, out);
}

Status RemoteConnection::callAsync(const wire::WireRef& target, uint16_t method,
                                   std::vector<wire::CallValue> args,
                                   std::function<void(Status, wire::Reply)> then) {
  wire::Call call{target.exportId, target.iid, method, std::move(args)};
  return requestAsync(wire::kFrameCall, call,
                      [then = std::move(then)](Status status, wire::Frame answer) {
                        wire::Reply reply;
                        if (status == HQ_OK) status = answerStatus(answer, &reply);
                        then(status, std::move(reply));
                      });
}

Status RemoteConnection::queryAsync(const wire::WireRef& target, const RuxUuid& iid,
                                    std::function<void(Status, wire::WireRef)> then) {
  return requestAsync(wire::kFrameQuery, wire::Query{target.exportId, iid},
                      [then = std::move(then)](Status status, wire::Frame answer) {
                        wire::WireRef found;
                        status = queryAnswer(status, answer, &found);
                        then(status, found);
                      });
}

void RemoteConnection::setDeadline(std::chrono::steady_clock::time_point deadline) {
  deadline_.store(steadyTicks(deadline));
}

bool RemoteConnection::expireIfDue(std::chrono::steady_clock::time_point now) {
  int64_t deadline = deadline_.load();
  if (deadline == 0 || steadyTicks(now) < deadline ||
      !deadline_.compare_exchange_strong(deadline, 0))
    return false;
  end(HQ_E_TIMEOUT);
  return true;
}

Status RemoteConnection::addRef(const wire::WireRef& target, uint32_t count) {
  return sendBody(wire::kFrameAddRef, 0, wire::RefCount{target.exportId, count});
}

Status RemoteConnection::release(const wire::WireRef& target, uint32_t count) {
  return sendBody(wire::kFrameRelease, 0, wire::RefCount{target.exportId, count});
}

Status RemoteConnection::advise(const wire::WireRef& target, const RuxUuid& eventIid,
                                EventHandler handler, uint32_t* cookie,
                                std::optional<std::chrono::milliseconds> timeout) {
  uint32_t requestId = 0;
  if (Status status = pending_.open(&requestId); status != HQ_OK) return status;
  // Known before the frame goes: the reader installs it as it reads the answer.
  listeners_.expect(requestId, std::move(handler));
  Status status =
      sendBody(wire::kFrameAdvise, requestId, wire::Advise{target.exportId, eventIid});
  wire::Frame answer;
  CallWorkers::waitingForAnswer();
  wakeIdleReading();
  if (status == HQ_OK)
    status = pending_.wait(requestId, timeout.value_or(options_.callTimeout), &answer);
  else
    pending_.cancel(requestId);
  listeners_.forget(requestId);
  return status == HQ_OK ? adviseAnswer(answer, cookie) : status;
}

Status RemoteConnection::unadvise(uint32_t cookie) {
  listeners_.remove(cookie);
  wire::Frame answer;
  wire::Reply reply;
  Status status =
      request(wire::kFrameUnadvise, wire::Unadvise{cookie}, options_.callTimeout, &answer);
  if (status == HQ_OK) status = answerStatus(answer, &reply);
  return status == HQ_OK ? reply.status : status;
}

void RemoteConnection::onEnd(std::function<void(Status why)> handler) {
  std::unique_lock lock(endMutex_);
  if (ended_.load() == HQ_OK) {
    endHandler_ = std::move(handler);
    return;
  }
  lock.unlock();
  handler(ended_.load());
}

Status RemoteConnection::waitEnded(std::chrono::milliseconds limit) {
  std::unique_lock lock(endMutex_);
  endChanged_.wait_for(lock, limit, [this] { return ended_.load() != HQ_OK; });
  return ended_.load();
}

template <typename Body>
Status RemoteConnection::request(uint8_t kind, const Body& body, std::chrono::milliseconds timeout,
                                 wire::Frame* answer) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  uint32_t requestId = 0;
  if (Status status = pending_.open(&requestId); status != HQ_OK) return status;
  if (Status status = sendBody(kind, requestId, body); status != HQ_OK) {
    pending_.cancel(requestId);
    return status;
  }
  CallWorkers::waitingForAnswer();
  if (takeCallersReading()) {
    readOwnAnswer(requestId, deadline);
    endCallersReading();
  }
  return pending_.wait(requestId, std::chrono::milliseconds(millisecondsLeft(deadline)), answer);
}

// A request whose frame could not be sent is the caller's failure, unless the end of the
// connection already told its `then`.
template <typename Body>
Status RemoteConnection::requestAsync(uint8_t kind, const Body& body, PendingCalls::Then then) {
  uint32_t requestId = 0;
  if (Status status = pending_.openAsync(&requestId, std::move(then)); status != HQ_OK)
    return status;
  Status status = sendBody(kind, requestId, body);
  if (status != HQ_OK && pending_.cancel(requestId)) return status;
  wakeIdleReading();
  return HQ_OK;
}

Status RemoteConnection::sendFrame(uint8_t kind, uint32_t requestId,
                                   const std::vector<uint8_t>& body) {
  return sendBuilt(kind, requestId, [&](std::vector<uint8_t>* out) {
    out->insert(out->end(), body.begin(), body.end());
    return HQ_OK;
  });
}

template <typename Body>
Status RemoteConnection::sendBody(uint8_t kind, uint32_t requestId, const Body& body) {
  return sendBuilt(kind, requestId,
                   [&](std::vector<uint8_t>* out) { return wire::encodeBody(body, out); });
}

// A frame is built in the connection's buffer under the send lock, which keeps its room from one
// frame to the next (a call's arguments and its answer allocate nothing once it has grown), and
// goes out in one write, header and body together. The buffer is the connection's, not the
// sending thread's: a thread's own ends before the thread's last sends do (a release from an exit
// handler or another thread-local's destructor).
template <typename WriteBody>
Status RemoteConnection::sendBuilt(uint8_t kind, uint32_t requestId, WriteBody writeBody) {
  std::lock_guard lock(sendMutex_);
  if (ended_.load() != HQ_OK) return HQ_E_CLOSED;
  frame_.clear();
  size_t start = wire::beginFrame(kind, requestId, &frame_);
  Status status = writeBody(&frame_);
  if (status == HQ_OK) status = wire::finishFrame(start, &frame_);
  if (status == HQ_OK)
    status = stream_->writeAll(frame_.data(), frame_.size(), options_.sendTimeout);
  // A peer that takes nothing for the send time-out is as good as gone.
  if (status == HQ_E_TIMEOUT) stream_->shutdown();
  // The room of a rare large frame is not kept.
  if (frame_.capacity() > kKeptFrameRoom) std::vector<uint8_t>().swap(frame_);
  return status;
}

void RemoteConnection::sendError(uint32_t requestId, Status status) {
  sendBody(wire::kFrameError, requestId, wire::ErrorBody{status, std::nullopt});
}

bool RemoteConnection::handle(wire::Frame frame) {
  switch (frame.kind) {
    case wire::kFrameCall: {
      // The decoded call holds about as many bytes as its body, until its reply is sent.
      CallBytes::Hold held;
      if (Status status = callBytes_.take(frame.body.size(), &held); status != HQ_OK) {
        sendError(frame.requestId, status);
        return true;
      }
      auto call = std::make_shared<wire::Call>();
      if (Status status = wire::decodeBody(frame.body, call.get()); status != HQ_OK)
        return refuse(status);
      // The reference is looked up here, in frame order: a release sent after the call does not
      // overtake it, and one sent before it is seen.
      RuxUuid iid;
      std::shared_ptr<RemoteObject> object = exports_.find(call->exportId, &iid);
      if (!object) sendError(frame.requestId, HQ_E_RUX_UNKNOWN_EXPORT);
      else if (!(iid == call->iid)) sendError(frame.requestId, HQ_E_RUX_NO_INTERFACE);
      else serveLater(frame.requestId, [this, id = frame.requestId, call, object, held] {
        serveCall(id, *object, *call);
      });
      return true;
    }
    case wire::kFrameQuery: {
      wire::Query query;
      if (Status status = wire::decodeBody(frame.body, &query); status != HQ_OK)
        return refuse(status);
      RuxUuid iid;
      std::shared_ptr<RemoteObject> object = exports_.find(query.exportId, &iid);
      if (!object) sendError(frame.requestId, HQ_E_RUX_UNKNOWN_EXPORT);
      else serveLater(frame.requestId, [this, id = frame.requestId, query, object] {
        serveQuery(id, *object, query);
      });
      return true;
    }
    case wire::kFrameReply:
      listeners_.answered(frame);
      pending_.complete(frame.requestId, std::move(frame));
      return true;
    case wire::kFrameError:
      if (frame.requestId != 0) {
        listeners_.answered(frame);
        pending_.complete(frame.requestId, std::move(frame));
        return true;
      }
      end(HQ_E_CLOSED);
      return false;
    case wire::kFrameAddRef:
    case wire::kFrameRelease:
      return changeUses(frame);
    case wire::kFrameAdvise:
    case wire::kFrameUnadvise:
    case wire::kFrameEvent:
      return handleEvents(frame);
    case wire::kFrameGoodbye: {
      wire::Goodbye goodbye;
      if (Status status = wire::decodeBody(frame.body, &goodbye); status != HQ_OK)
        return refuse(status);
      end(HQ_E_CLOSED);
      return false;
    }
    default:  // a hello or welcome once the session is open
      return refuse(HQ_E_RUX_FRAME_KIND);
  }
}

bool RemoteConnection::handleEvents(wire::Frame& frame) {
  if (frame.kind == wire::kFrameEvent) {
    wire::Event event;
    if (Status status = wire::decodeBody(frame.body, &event); status != HQ_OK)
      return refuse(status);
    if (frame.requestId != 0) return refuse(HQ_E_RUX_BAD_FRAME);  // nothing answers an event
    listeners_.deliver(std::move(event));
    return true;
  }
  if (frame.kind == wire::kFrameUnadvise) {
    wire::Unadvise unadvise;
    if (Status status = wire::decodeBody(frame.body, &unadvise); status != HQ_OK)
      return refuse(status);
    serveLater(frame.requestId, [this, id = frame.requestId, cookie = unadvise.cookie] {
      serveUnadvise(id, cookie);
    });
    return true;
  }
  wire::Advise advise;
  if (Status status = wire::decodeBody(frame.body, &advise); status != HQ_OK)
    return refuse(status);
  // Looked up in frame order, as a call's reference is.
  RuxUuid iid;
  std::shared_ptr<RemoteObject> object = exports_.find(advise.exportId, &iid);
  if (!object) sendError(frame.requestId, HQ_E_RUX_UNKNOWN_EXPORT);
  else serveLater(frame.requestId, [this, id = frame.requestId, object, advise] {
    serveAdvise(id, *object, advise.eventIid);
  });
  return true;
}

void RemoteConnection::serveLater(uint32_t requestId, CallWorkers::Job job) {
  if (lastOfRead_) {
    heldId_ = requestId;
    held_ = std::move(job);
  } else if (!workers_.post(std::move(job))) {
    sendError(requestId, HQ_E_RUX_BUSY);
  }
}

// Add-ref and release run on the reader, in the order they came: a call sent after a release
// finds the reference gone.
bool RemoteConnection::changeUses(const wire::Frame& frame) {
  wire::RefCount change;
  if (Status status = wire::decodeBody(frame.body, &change); status != HQ_OK) return refuse(status);
  Status status = frame.kind == wire::kFrameAddRef
                      ? exports_.addUses(change.exportId, change.count)
                      : exports_.dropUses(change.exportId, change.count);
  if (status != HQ_OK) sendError(frame.requestId, status);
  return true;
}

void RemoteConnection::serveCall(uint32_t requestId, RemoteObject& object, const wire::Call& call) {
  wire::Reply reply;
  Status status = object.invoke(*this, call.method, call.args, &reply);
  if (status != HQ_OK) return sendError(requestId, status);
  if (sendBody(wire::kFrameReply, requestId, reply) == HQ_E_RUX_VALUE_KIND)
    sendError(requestId, HQ_E_RUX_VALUE_KIND);  // the object answered outputs the wire refuses
}

void RemoteConnection::serveQuery(uint32_t requestId, RemoteObject& object,
                                  const wire::Query& query) {
  wire::Reply reply;
  std::shared_ptr<RemoteObject> found = object.query(query.iid);
  wire::WireRef ref;
  reply.status = found ? exportObject(found, query.iid, &ref) : HQ_E_RUX_NO_INTERFACE;
  if (reply.status == HQ_OK) {
    wire::CallValue& out = reply.outputs.emplace_back();
    out.kind = RUX_ARG_INTERFACE_OUT;
    out.data = ref;
  }
  sendBody(wire::kFrameReply, requestId, reply);
}

// The answer goes before the subscription's first event: its queue is held until then.
void RemoteConnection::serveAdvise(uint32_t requestId, RemoteObject& object,
                                   const RuxUuid& eventIid) {
  uint32_t cookie = subscriptions_.nextCookie();
  events_->open(cookie);
  std::unique_ptr<RemoteSubscription> subscription;
  Status status = object.advise(*this, eventIid, cookie, &subscription);
  if (status == HQ_OK) {
    // The connection ended meanwhile: the subscription ends at once.
    if (std::unique_ptr<RemoteSubscription> late = subscriptions_.add(cookie, std::move(subscription))) {
      late->cancel();
      status = HQ_E_CLOSED;
    }
  }
  if (status != HQ_OK) {
    events_->close(cookie);
    return sendError(requestId, status);
  }
  wire::Reply reply;
  wire::CallValue& out = reply.outputs.emplace_back();
  out.kind = RUX_ARG_I32_OUT;
  out.data = int32_t(cookie);
  sendBody(wire::kFrameReply, requestId, reply);
  events_->start(cookie);
}

void RemoteConnection::serveUnadvise(uint32_t requestId, uint32_t cookie) {
  std::unique_ptr<RemoteSubscription> subscription = subscriptions_.take(cookie);
  if (!subscription) return sendError(requestId, HQ_E_RUX_UNKNOWN_SUBSCRIPTION);
  events_->close(cookie);
  wire::Reply reply;
  reply.status = subscription->cancel();
  sendBody(wire::kFrameReply, requestId, reply);
}

bool RemoteConnection::refuse(Status status) {
  // The peer's calls that came before the broken frame are answered before the error frame
  // that ends the connection.
  workers_.waitIdle(kAnswersBeforeRefusal);
  sendError(0, status);
  end(status);
  return false;
}

void RemoteConnection::end(Status why) {
  Status none = HQ_OK;
  {
    // Under the send lock: nothing is sent after the end, so a goodbye or error is the last frame.
    std::lock_guard lock(sendMutex_);
    if (!ended_.compare_exchange_strong(none, why)) return;
  }
  // Requests fail as the connection ended, or as its deadline passed.
  pending_.failAll(why == HQ_E_TIMEOUT ? HQ_E_TIMEOUT : HQ_E_CLOSED);
  events_->stop();
  // The peer's subscriptions end with the connection, before the uses of what they were made on.
  for (std::unique_ptr<RemoteSubscription>& subscription : subscriptions_.end())
    subscription->cancel();
  listeners_.clear();
  exports_.clear();
  // Last, so that a peer that sees the stream end knows its uses are gone.
  stream_->shutdown();
  tellEnd(why);
}

void RemoteConnection::tellEnd(Status why) {
  std::function<void(Status)> handler;
  {
    std::lock_guard lock(endMutex_);
    handler.swap(endHandler_);
  }
  endChanged_.notify_all();
  if (handler) handler(why);
}

void RemoteConnection::close(Status reason) {
  if (closed_.exchange(true)) return;
  if (ended_.load() == HQ_OK) sendBody(wire::kFrameGoodbye, 0, wire::Goodbye{reason});
  end(HQ_E_CLOSED);
  {
    // A caller reading its answer meets the shut stream and hands the reading on.
    std::unique_lock lock(endMutex_);
    endChanged_.wait(lock, [this] { return callersReading_ == 0; });
  }
  workers_.stop();  // the reading returns, as the stream is shut
  stream_.reset();
}

}  // namespace hq::transport

// The offer of a connection's first bytes to its port's protocols, and the protocol entries run
// for it: the accept, the data and output reports, and the abort.
#include "platform/extensions/hqruxsam/connection.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/extensions/hqruxsam/bridge_answer.h"
#include "platform/extensions/hqruxsam/bridge_conversation.h"
#include "platform/extensions/hqruxsam/bridge_request.h"
#include "platform/extensions/hqruxsam/listener_limits.h"
#include "platform/extensions/hqruxsam/protocol_sniff.h"

namespace hq {

void ConnectionImpl::runAccept() {
  // A TLS refusal ends the connection; a peer that closed is seen below.
  if (Status read = readAvailable(); read != HQ_OK && read != HQ_E_CLOSED) {
    end(read);
    return;
  }
  if (tlsDecided_ && !acceptBuffer_.empty() && offerToHandlers()) return;
  bool gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone = peerClosed_ || errorSeen_;
  }
  // Nobody took the connection: a peer that is gone, or that sent all a waiting handler may be
  // handed, ends it.
  if (gone) end(HQ_E_CLOSED);
  else if (acceptBuffer_.size() >= kInputLimit) end(HQ_E_INPUT_TOO_LONG);
}

void ConnectionImpl::releaseAcceptInfo(ListenerAcceptInfo* info) {
  reinterpret_cast<AcceptInfoBox*>(info)->owner->acceptReleased_ = true;
}

bool ConnectionImpl::offerToHandlers() {
  SniffResult sniff = sniffProtocols(acceptBuffer_.data(), acceptBuffer_.size(), protocols_);
  if (sniff.needMore) return false;
  acceptInfo = &acceptBox_.info;
  for (uint8_t i = 0; i < sniff.count; ++i) {
    ProtocolBinding* binding = host_.binding(sniff.kinds[i]);
    if (!binding || !binding->handler) continue;
    bool ended = false;
    if (sniff.kinds[i] == HQ_PROTO_BRIDGE && !bridgeRequestWhole(&ended)) return ended;
    ListenerAcceptInfo& info = *acceptInfo;
    info = ListenerAcceptInfo{};
    info.data = acceptBuffer_.data();
    info.count = uint32_t(acceptBuffer_.size());
    info.port = localPort;
    std::memcpy(info.protocols, protocols_, sizeof(protocols_));
    info.connection = this;
    info.release = releaseAcceptInfo;
    acceptReleased_ = false;

    Status result = binding->handler(binding, this);
    // Taken: the handler released the accept information or attached a record, or the Bridge
    // request was read (the connection is then the Bridge conversation's).
    bool taken = acceptReleased_ || !info.connection || record || request;
    if (result == HQ_E_NO_MORE && !taken) continue;
    if (result != HQ_OK) {
      end(result);
      return true;
    }
    if (!taken) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (phase_ == Phase::Accepting) phase_ = record ? Phase::Conversing : Phase::Owned;
      awaitingFirst_ = false;
      slot_.knownPeer();
      watchPeerLocked();
    }
    acceptInfo = nullptr;
    std::vector<uint8_t>().swap(acceptBuffer_);
    if (bridge_) settleBridge(*this, *bridge_);
    return true;
  }
  end(HQ_E_BAD_REQUEST);
  return true;
}

bool ConnectionImpl::bridgeRequestWhole(bool* ended) {
  uint32_t total = 0;
  Status status =
      hq::bridgeRequestWhole(acceptBuffer_.data(), acceptBuffer_.size(), kInputLimit, &total);
  if (status == HQ_E_BUFFER_SHORT) return false;
  if (status != HQ_E_INPUT_TOO_LONG) return true;
  // Refused as the Bridge refuses, so that the client learns why.
  std::vector<uint8_t> answer = bridgeRefusal(status, {});
  send(answer.data(), answer.size(), 0);
  end(status);
  *ended = true;
  return false;
}

void ConnectionImpl::runDataReport() {
  ListenerEvent event;
  event.connectionId = id;
  if (record && record->dataReady) record->dataReady(host_.service(), &event);
}

void ConnectionImpl::runAbort() {
  Phase phase;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase = phase_;
  }
  if (phase == Phase::Conversing && record && record->abort) {
    ListenerEvent event;
    event.connectionId = id;
    record->abort(host_.service(), &event, nullptr);
    return;
  }
  if (phase == Phase::Accepting || phase == Phase::Conversing) end(HQ_E_CLOSED);
}

void ConnectionImpl::keepRequest(std::vector<uint8_t> request, std::vector<uint8_t> after) {
  request_ = std::move(request);
  this->request = request_.data();
  requestLength = uint32_t(request_.size());
  bridge_ = std::make_unique<BridgeState>(this, &request_, std::move(after));
  bridge = &bridge_->conversation;
}

}  // namespace hq

// Writing a peer message: the header of the PeerID or HatcherID form, the Data part of the
// opcode, every value XML-escaped (docs/protocols.md, "Peer messages"). Markup that the algorithm
// makes (its server data and per-instance elements) goes in as it is: it is the algorithm's own
// XML, not a value.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/algsupport/data/lb_xml_escape.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "hq/kernel.h"
#include "hq/logger.h"
#include "hq/rux.h"
#include "runtime/frame/module_frame.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

constexpr char16_t kClientUserKey[] = u"Client.UserName";
constexpr uint32_t kClientUserKeyLength = 15;

// Opcodes that go only to the local algorithm: the writer makes no text for them.
bool hasMessage(uint32_t opcode) {
  return opcode >= LB_OP_CLIENTASSIGNED && opcode <= LB_OP_REFRESH && opcode != LB_OP_RESERVED2 &&
         opcode != LB_OP_CLUSTERSTART && opcode != LB_OP_IDLE;
}

// Process messages name the connection instance the process runs under.
bool namesProcessParent(uint32_t opcode) {
  return opcode == LB_OP_PROCESSADDED || opcode == LB_OP_PROCESSENDED || opcode == LB_OP_REGISTERED;
}

void appendDecimal(std::u16string& out, int64_t value) {
  const std::string digits = std::to_string(value);
  out.append(digits.begin(), digits.end());
}

void appendElement(std::u16string& out, std::u16string_view name, const char16_t* value, uint64_t length) {
  out.append(u"<").append(name).append(u">");
  lbXmlEscapeAppend(out, value, length);
  out.append(u"</").append(name).append(u">");
}

void appendElement(std::u16string& out, std::u16string_view name, const RuxString* value) {
  appendElement(out, name, value->text(), value->units());
}

// A count as the peers read it: never below 0.
int64_t countText(int32_t count) { return std::max<int32_t>(count, 0); }

void appendUuid(std::u16string& out, const uint8_t uuid[16]) {
  Guid guid;
  std::memcpy(&guid, uuid, sizeof guid);
  char16_t text[kGuidTextLength];
  hqGuidToText16(&guid, text);
  out.append(text, kGuidTextLength);
}

// FailedTO: the retry time in realtime milliseconds, 16 upper-case hexadecimal digits.
void appendFailedTo(std::u16string& out, uint64_t retryAt) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  const uint64_t realtime = lbDeadlineToRealtimeMs(retryAt);
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kDigits[(realtime >> shift) & 0xF]);
}

// A runtime string of the algorithm, freed when this goes.
class AlgorithmText {
 public:
  explicit AlgorithmText(CallCtx* ctx) : ctx_(ctx) {}
  ~AlgorithmText() {
    if (text_) ctx_->ctxOps->freeString(ctx_, 1, text_);
  }
  AlgorithmText(const AlgorithmText&) = delete;
  AlgorithmText& operator=(const AlgorithmText&) = delete;
  RuxString** out() { return &text_; }
  const RuxString* get() const { return text_; }

 private:
  CallCtx* ctx_;
  RuxString* text_ = nullptr;
};

// INITINFO's Data: the instance's state as the parent takes it over.
Status appendInstanceData(std::u16string& out, CallCtx* ctx, LbAlgorithm* algorithm, LbConnInst* instance) {
  AlgorithmText algorithmText(ctx);
  if (algorithm) {
    if (Status status = algorithm->formatInstanceData(ctx, instance, algorithmText.out())) return status;
  }
  out.append(u"<Data><State>");
  appendDecimal(out, instance->state);
  out.append(u"</State><FailedTO>");
  appendFailedTo(out, instance->retryAt);
  out.append(u"</FailedTO>");
  if (const RuxString* text = algorithmText.get()) out.append(text->text(), text->units());
  out.append(u"<UUID>");
  appendUuid(out, instance->uuid);
  out.append(u"</UUID><CurrConnections>");
  appendDecimal(out, countText(instance->currentClients));
  out.append(u"</CurrConnections><PendConnections>");
  appendDecimal(out, countText(instance->pendingClients));
  out.append(u"</PendConnections><TotalConnections>");
  appendDecimal(out, countText(instance->totalClients));
  out.append(u"</TotalConnections></Data>");
  return HQ_OK;
}

// The user of the client this thread serves, when its diagnostic context names one.
const char16_t* clientUser() {
  LoggerService* loggers = hqKernel ? hqKernel->loggerService() : nullptr;
  DiagContext* diag = loggers ? loggers->hqDiagContext(0) : nullptr;
  return diag ? diag->hqDiagGet(kClientUserKey, kClientUserKeyLength) : nullptr;
}

void appendProcessData(std::u16string& out, const LbConnInst* instance) {
  out.append(u"<Data><UUID>");
  appendUuid(out, instance->uuid);
  out.append(u"</UUID>");
  if (const char16_t* user = clientUser()) appendElement(out, u"User", user, std::char_traits<char16_t>::length(user));
  out.append(u"</Data>");
}

bool hasText(const PeerMsgValue* data) { return data && data->text; }

// The Data part of the opcode; *none is set when the opcode's message is not written after all.
Status appendData(std::u16string& out, CallCtx* ctx, LbCluster* cluster, LbConnInst* instance,
                  uint32_t opcode, const PeerMsgValue* data, bool* none) {
  switch (opcode) {
    case LB_OP_INITINFO:
      return appendInstanceData(out, ctx, cluster->algorithm, instance);
    case LB_OP_SERVERDATA:
      // The algorithm's text, made by the reporter; without one there is nothing to tell.
      if (!hasText(data)) {
        *none = true;
        return HQ_OK;
      }
      out.append(u"<Data>").append(data->text, data->textLength).append(u"</Data>");
      return HQ_OK;
    case LB_OP_PENDINGEXPIRED:
      if (!data) return HQ_E_INVALID_ARG;
      out.append(u"<Data>");
      appendDecimal(out, static_cast<uint32_t>(data->number));
      out.append(u"</Data>");
      return HQ_OK;
    case LB_OP_STATUS:
      if (!data) return HQ_OK;
      out.append(u"<Data><Status>");
      appendDecimal(out, static_cast<int32_t>(data->number));
      out.append(u"</Status></Data>");
      return HQ_OK;
    case LB_OP_NEWPARENT:
    case LB_OP_NEWPARENTNOTICE:
      if (!hasText(data)) return HQ_OK;
      out.append(u"<Data>");
      appendElement(out, u"NewParent", data->text, data->textLength);
      out.append(u"</Data>");
      return HQ_OK;
    case LB_OP_PROCESSADDED:
    case LB_OP_PROCESSENDED:
    case LB_OP_REGISTERED:
      appendProcessData(out, instance);
      return HQ_OK;
    case LB_OP_HOSTNAMEUPDATE:
      if (!hasText(data)) return HQ_E_INVALID_ARG;
      out.append(u"<Data>");
      appendElement(out, u"OldHost", data->text, data->textLength);
      out.append(u"</Data>");
      return HQ_OK;
    default:
      return HQ_OK;
  }
}

}  // namespace

Status lbalgBuildPeerMessage(LbProcessor* processor, CallCtx* ctx, LbConnInst* instance,
                             uint32_t opcode, const PeerMsgValue* data, RuxString** out) {
  *out = nullptr;
  if (lbProcessorCheckState(processor, LB_STATE_RUNNING) != HQ_OK) return LB_E_PEER_NOT_CONNECTED;
  if (!instance) return HQ_E_INVALID_ARG;
  LbPeer* owner = instance->peer;
  LbCluster* cluster = owner ? owner->cluster : nullptr;
  LbServer* server = instance->endpoint ? instance->endpoint->server : nullptr;
  if (!cluster || !server) return HQ_E_INVALID_ARG;
  const bool versionZero = owner->remoteVersion == 0;
  if (versionZero && !lbHasHatcherIdForm(opcode) && hasMessage(opcode)) return HQ_E_INVALID_ARG;
  if (!hasMessage(opcode)) return HQ_OK;

  // The sender is this hatcher as the cluster knows it, but a host-name update speaks for the
  // renamed peer.
  const LbPeer* sender = opcode == LB_OP_HOSTNAMEUPDATE ? owner : cluster->localPeer;
  const RuxString* connId = instance->id;
  if (versionZero) connId = instance->endpoint->id;
  else if (namesProcessParent(opcode) && instance->parent) connId = instance->parent->id;
  if (!sender || !sender->name || !cluster->id || !server->id || !connId) return HQ_E_INVALID_ARG;

  std::u16string text(u"<?xml version=\"1.0\"?><Server>");
  appendElement(text, versionZero ? u"HatcherID" : u"PeerID", sender->name);
  appendElement(text, u"ClusterID", cluster->id);
  appendElement(text, u"ServerID", server->id);
  appendElement(text, u"ConnID", connId);
  text.append(u"<Opcode>");
  appendDecimal(text, opcode);
  text.append(u"</Opcode>");
  bool none = false;
  if (Status status = appendData(text, ctx, cluster, instance, opcode, data, &none)) return status;
  if (none) return HQ_OK;
  text.append(u"</Server>");

  RuxString* made = nullptr;
  if (Status status = lbRuxStringCopy(ctx, text.data(), text.size(), &made)) return lbalgFailCall(ctx, status);
  *out = made;
  return HQ_OK;
}

}  // namespace hq

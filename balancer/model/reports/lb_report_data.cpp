// A server reports data for its cluster's algorithm (its launch time, or the resource it works
// on). The algorithm words it as the Data of a peer message; it is told that Data itself, and the
// cluster's parent gets it in a SERVERDATA message. Algorithms that keep no server data ignore
// reports.
#include "balancer/model/reports/lb_report_data.h"

#include <cstring>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/reports/lb_running_check.h"
#include "balancer/model/reports/lb_server_process.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/options/typed_value.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// The severity a failed bind is posted with.
constexpr uint32_t kBindFailedSeverity = 4;

// What the core reported, as the algorithms' server data: a launch time in seconds, or the
// resource the process was launched for. Another value (a load figure) is no data any algorithm
// keeps.
bool serverData(const TypedValue* reported, LbServerData* data) {
  if (!reported) return false;
  if (reported->kind == HQ_TV_DOUBLE) {
    data->kind = LB_SERVER_DATA_LAUNCH_TIME;
    data->value = reported->value.f64;
    return true;
  }
  if (reported->kind != HQ_TV_STRING || !reported->text) return false;
  data->kind = LB_SERVER_DATA_RESOURCE;
  data->resource = reported->text;
  data->resourceLength = reported->textLength;
  return true;
}

// The instance the report is about. Unknown UUIDs and ids are logged.
Status reportedInstance(LbServer* server, const uint8_t* key, LbConnInst** instance) {
  LbProcessor* processor = server->processor;
  Logger* logger = processor->runtimeLogger;
  *instance = nullptr;
  if (!key) {
    // A MultiBridge server's processes are told apart only by their UUID.
    if (server->cluster->multiBridge) {
      HQ_LOG_MSG_ERROR(logger, LOG_ERROR, HQ_E_INVALID_ARG);
      return HQ_E_INVALID_ARG;
    }
    *instance = lbServerBridgeInstance(server);
    return HQ_OK;
  }
  MapNode* node = nullptr;
  if (Status status = lbClientResolve(server, key, &node, instance)) return status;
  if (!node) {
    HQ_LOG_MSG(logger, LOG_ERROR, LB_MSG_INSTANCE_UUID, lbUuidText(key).units);
    return LB_E_INSTANCE_UPDATE;
  }
  lbUuidMapUnhold(processor, node);
  return HQ_OK;
}

// "<Data>text</Data>": what a peer message of the text carries, and what the algorithm reads.
Status dataElement(CallCtx* ctx, const RuxString* text, RuxString** out) {
  constexpr char16_t kOpen[] = u"<Data>";
  constexpr char16_t kClose[] = u"</Data>";
  constexpr uint32_t kOpenUnits = sizeof kOpen / 2 - 1;
  constexpr uint32_t kCloseUnits = sizeof kClose / 2 - 1;
  uint32_t units = text->units();
  if (Status status = hqRuxNewString(ctx, kOpenUnits + units + kCloseUnits, out)) return status;
  char16_t* at = (*out)->text();
  std::memcpy(at, kOpen, kOpenUnits * sizeof(char16_t));
  std::memcpy(at + kOpenUnits, text->text(), units * sizeof(char16_t));
  std::memcpy(at + kOpenUnits + units, kClose, kCloseUnits * sizeof(char16_t));
  return HQ_OK;
}

// The algorithm is told about the process that reported, not its parent instance: a resource is
// the process's own, and the choice by resource compares processes. Peers tell theirs the same.
Status tell(LbServer* server, CallCtx* ctx, LbConnInst* instance, const RuxString* text) {
  LbCluster* cluster = server->cluster;
  Logger* logger = server->processor->runtimeLogger;
  RuxString* data = nullptr;
  Status status = dataElement(ctx, text, &data);
  if (status == HQ_OK) {
    status = cluster->algorithm->notify(cluster, instance, LB_OP_SERVERDATA, data);
    hqRuxFreeString(ctx, data);
  }
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(logger, LOG_ERROR, status);
    return status;
  }
  PeerMsgValue value;
  value.kind = LB_VALUE_TEXT;
  value.text = text->text();
  value.textLength = text->units();
  return lbalgNotifyPeers(cluster, instance, LB_OP_SERVERDATA, &value, nullptr, 0);
}

}  // namespace

Status lbConnInstTellData(CallCtx* ctx, LbConnInst* instance, const LbServerData& data) {
  LbServer* server = instance->endpoint ? instance->endpoint->server : nullptr;
  if (!server || !server->cluster) return HQ_E_INVALID_ARG;
  LbProcessor* processor = server->processor;
  LbAlgorithm* algorithm = server->cluster->algorithm;
  if (!algorithm || !(algorithm->flags & LBALG_SERVER_DATA)) return HQ_OK;
  if (data.kind == LB_SERVER_DATA_RESOURCE && data.resourceLength > LB_RESOURCE_MAX_UNITS) {
    HQ_LOG_MSG(processor->runtimeLogger, LOG_ERROR, LB_E_RESOURCE_TOO_LONG, LB_RESOURCE_MAX_UNITS);
    return LB_E_RESOURCE_TOO_LONG;
  }
  RuxString* text = nullptr;
  if (Status status = algorithm->formatServerData(ctx, &data, &text)) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
    return status;
  }
  if (!text) return HQ_OK;
  Status status = tell(server, ctx, instance, text);
  hqRuxFreeString(ctx, text);
  return status;
}

Status LbServer::lbServerReportData(StatusSink* sink, const uint8_t key[16], const TypedValue* load) {
  if (!lbServerBridgeInstance(this)) return HQ_E_INVALID_ARG;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) {
    if (sink) hqSinkPostMsg(sink, kBindFailedSeverity, bound.status());
    return bound.status();
  }
  if (Status status = lbServerRunningCheck(this)) return status;
  LbAlgorithm* algorithm = cluster->algorithm;
  if (!algorithm || !(algorithm->flags & LBALG_SERVER_DATA)) return HQ_OK;
  LbConnInst* instance = nullptr;
  if (Status status = reportedInstance(this, key, &instance)) return status;
  LbServerData data;
  if (!serverData(load, &data)) return HQ_OK;
  return lbConnInstTellData(bound.get(), instance, data);
}

}  // namespace hq

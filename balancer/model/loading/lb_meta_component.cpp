// The refresh's queries of one component by id: a server new to a cluster, and the hatcher
// definition of a new peer of a server. Each frees the set it read before it returns.
#include <string_view>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_loading.h"
#include "balancer/model/loading/lb_meta_query_run.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

// The processor keeps the set while the query's reader works on it, and never past it.
class ComponentQuery {
 public:
  explicit ComponentQuery(LbProcessor* processor) : processor_(processor) {}
  ~ComponentQuery() { lbMetaResultsFree(processor_); }
  ComponentQuery(const ComponentQuery&) = delete;
  ComponentQuery& operator=(const ComponentQuery&) = delete;

  // The first object of the kind in the answer; null (and HQ_OK) when it holds none.
  Status run(CallCtx* ctx, std::u16string_view id, uint32_t kind, TypedOptionGroup** object) {
    *object = nullptr;
    if (!lbMetaIdIsSafe(id)) {
      std::u16string named(id);
      HQ_LOG_MSG(processor_->initLogger, LOG_ERROR, LB_MSG_CONNECTION_ATTR_INVALID, u"Id", named.c_str());
      return LB_E_METADATA_INVALID;
    }
    Status status = lbMetaQueryRun(processor_, ctx, LB_META_TYPE_SERVER_COMPONENT, lbMetaComponentQuery(id));
    if (status == HQ_E_METADATA_NOT_FOUND) return HQ_OK;
    if (status != HQ_OK) return status;
    for (TypedOptionGroup** at = processor_->loadResultSet; at && *at; ++at) {
      if ((*at)->id != kind) continue;
      *object = *at;
      break;
    }
    return HQ_OK;
  }

 private:
  LbProcessor* processor_;
};

}  // namespace

Status lbMetaQueryServerComponent(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster,
                                  const char16_t* id, uint64_t idLength, LbServer** server) {
  *server = nullptr;
  ComponentQuery query(processor);
  TypedOptionGroup* object = nullptr;
  if (Status status = query.run(ctx, {id, size_t(idLength)}, LB_KEY_SERVER, &object)) return status;
  if (!object) return HQ_OK;
  LbServer* made = nullptr;
  if (Status status = lbServerCreate(processor, processor->statusSink, cluster, object, &made)) return status;
  // A server of this hatcher's own definitions comes with the configuration, not the refresh.
  if (made->defined && cluster->peerObject == LB_PEER_OBJECT_HATCHER) {
    lbServerDestroy(made);
    return LB_E_SERVER_DEFINED_LOCALLY;
  }
  if (Status status = cluster->servers.append(processor->pool, made)) {
    lbServerDestroy(made);
    return status;
  }
  *server = made;
  return HQ_OK;
}

Status lbMetaLoadServerComponent(LbProcessor* processor, CallCtx* ctx, LbServer* server,
                                 const char16_t* id, uint64_t idLength, LbHost** host) {
  *host = nullptr;
  ComponentQuery query(processor);
  TypedOptionGroup* object = nullptr;
  if (Status status = query.run(ctx, {id, size_t(idLength)}, LB_KEY_HATCHER, &object)) return status;
  if (!object) return HQ_OK;
  return lbHostCreate(processor, server->cluster->algorithm, processor->statusSink, server, object, host);
}

}  // namespace hq

// The texts a peer is known by: its name, the name it publishes, its URI and its peer id.
#include <iterator>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connect_options.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_peers.h"
#include "balancer/model/records/lb_record_reads.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// The id that names the peer: its hatcher definition's or its server's.
const RuxString* peerIdentity(const LbPeer* peer) {
  // hostOrServer is an untyped pointer, and peerObject alone tells which cast is valid, so it must
  // match what the peer was made with.
  return peer->cluster->peerObject == LB_PEER_OBJECT_SERVER ? peer->server()->id : peer->host()->id;
}

// Only a peer on the local machine publishes the configured alias: identity "H1" with alias
// "front" gives "H1_@front". Any other peer publishes a copy of its name, so peer->name must be
// set before the call.
Status formatPublishedName(LbProcessor* processor, CallCtx* ctx, LbPeer* peer) {
  const LbText& alias = processor->localAlias;
  if (alias.text && (peer->isLocal || peer->machine->local)) {
    const RuxString* identity = peerIdentity(peer);
    return lbFormatRuxString(processor, ctx, &peer->publishedName, u"%.*s_@%.*s", lbTextUnits(identity),
                             lbTextOf(identity), static_cast<int>(alias.length), alias.text);
  }
  return lbRuxStringCopy(ctx, peer->name->text(), peer->name->units(), &peer->publishedName);
}

}  // namespace

// The new name is built in a local and swapped in only once it is complete, so a bind or format
// failure leaves the old name in place.
Status lbFormatHostQualifiedName(LbProcessor* processor, LbPeer* peer) {
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  CallCtx* ctx = bound.get();

  const RuxString* identity = peerIdentity(peer);
  const LbText& machine = peer->machine->name;
  RuxString* name = nullptr;
  Status status = lbFormatRuxString(processor, ctx, &name, u"%.*s_@%.*s", lbTextUnits(identity),
                                    lbTextOf(identity), static_cast<int>(machine.length), machine.text);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
    return status;
  }
  lbRuxStringFree(ctx, &peer->name);
  peer->name = name;
  // The index finds instances by keys that depend on their peers' names, so it has to be told
  // after each rename.
  peer->cluster->instanceIndex.invalidate();
  // A published name that exists is kept, even when the machine's name has changed since. A
  // failure after this point returns its status with the new name already in place.
  if (peer->publishedName) return HQ_OK;
  status = formatPublishedName(processor, ctx, peer);
  if (status != HQ_OK) HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
  return status;
}

// Both texts are made in locals first and replace the peer's own only at the end, so the URI and
// the id change together or not at all.
Status lbBuildPeerId(LbProcessor* processor, LbPeer* peer) {
  LbCluster* cluster = peer->cluster;
  bool serverPeer = cluster->peerObject == LB_PEER_OBJECT_SERVER;
  const LbText* definitionName = nullptr;
  LbEndpoint* endpoint = nullptr;
  const char16_t* classId = LB_HATCHER_CLASS_ID;
  // The array size counts the closing NUL, hence the minus one: 37 elements give a length of 36.
  uint64_t classIdLength = std::size(LB_HATCHER_CLASS_ID) - 1;
  if (serverPeer) {
    LbServer* server = peer->server();
    definitionName = server->definition ? &server->definition->name : nullptr;
    endpoint = server->bridgeEndpoint;
    classId = cluster->definition ? cluster->definition->classId : nullptr;
    classIdLength = cluster->definition ? cluster->definition->classIdLength : 0;
  } else {
    definitionName = &peer->host()->name;
    endpoint = peer->host()->endpoint;
  }

  LbText uri;
  uint32_t port = 0;
  // A missing endpoint is no failure: the peer gets an empty URI, and its id still gets made with
  // port 0, as in "Def@host:0".
  if (!endpoint) {
    HQ_LOG_MSG(processor->initLogger, LOG_WARN, LB_MSG_PEER_NAME, lbTextOf(peer->name));
  } else {
    Status status = lbalgBuildConnectUri(processor, peer->machine, endpoint, classId, classIdLength, &uri);
    if (status != HQ_OK) return status;
    port = endpoint->port;
  }

  const LbText& machine = peer->machine->name;
  uint64_t nameLength = definitionName ? definitionName->length : 0;
  // The 18 covers "@", ":", at most 10 digits of a 32-bit port and the NUL, 13 units in all, with
  // 5 to spare. A name of 6 and a machine of 5 units give 29.
  uint64_t capacity = nameLength + machine.length + 18;
  auto* peerId = static_cast<char16_t*>(processor->pool->hqPoolAlloc(capacity * sizeof(char16_t), 0));
  uint64_t written = 0;
  // The formatter is offered one unit less than the block holds, which keeps room for the NUL
  // written at peerId[written].
  Status status = peerId ? hqSinkFormat(processor->statusSink, u"%.*s@%.*s:%u", 0, peerId,
                                        capacity - 1, &written, static_cast<int>(nameLength),
                                        definitionName ? definitionName->text : u"",
                                        static_cast<int>(machine.length), machine.text, port)
                         : HQ_E_NOMEM;
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
    if (peerId) processor->pool->hqPoolFree(peerId);
    lbPoolTextFree(processor->pool, &uri);
    // Running out of memory and a failed format both reach the caller as this one status; the log
    // line above carries the real one.
    return HQ_E_LISTEN_PARAMS_ACCESS;
  }
  peerId[written] = u'\0';
  lbPoolTextFree(processor->pool, &peer->uri);
  lbPoolTextFree(processor->pool, &peer->peerId);
  peer->uri = uri;
  peer->peerId = LbText{peerId, written};
  return HQ_OK;
}

}  // namespace hq

// Releasing a peer.
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_peers.h"
#include "hq/host_lock.h"
#include "hq/rux.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// Takes the address of the peer's field so the field itself becomes null with the release; an
// interface that was not held is passed over.
void releaseInterface(CallCtx* ctx, RuxInterface** held) {
  if (*held) (*held)->release(ctx, nullptr);
  *held = nullptr;
}

}  // namespace

Status lbPeerDestroy(LbPeer* peer) {
  if (!peer) return HQ_OK;
  LbProcessor* processor = peer->processor;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  // Binding comes before the first change because the releases and string frees below need the
  // context; no later step checks a status, so the peer is either left whole or wholly ended.
  if (bound.status() != HQ_OK) return bound.status();
  CallCtx* ctx = bound.get();

  peer->availability.clear();
  peer->unreachable.clear();
  releaseInterface(ctx, &peer->adminSink);
  releaseInterface(ctx, &peer->adminSource);
  releaseInterface(ctx, &peer->remote);
  lbRuxStringFree(ctx, &peer->name);
  lbRuxStringFree(ctx, &peer->publishedName);
  peer->connState.clear();
  if (peer->lock) peer->lock->release();
  peer->lock = nullptr;
  lbPoolTextFree(processor->pool, &peer->uri);
  lbPoolTextFree(processor->pool, &peer->peerId);
  lbalgListFree(processor, peer->instances);
  peer->instances = peer->instancesLast = nullptr;
  // Comes last: it runs the record's destructor and returns its block, so nothing may read the
  // peer afterwards.
  lbPoolDelete(processor->pool, peer);
  return HQ_OK;
}

}  // namespace hq

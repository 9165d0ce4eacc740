#include <algorithm>
#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/uuid_conversation.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

// The reply buffer: one batch of UUIDs, quartered while the pool refuses. Never more than
// SHTC_UUID_BATCH UUIDs, whatever the count.
struct ReplyBuffer {
  uint8_t* bytes = nullptr;
  uint32_t batch = 0;
};

ReplyBuffer takeBuffer(MemPool* pool, uint32_t count) {
  ReplyBuffer buffer;
  buffer.batch = std::clamp<uint32_t>(count, 1, SHTC_UUID_BATCH);
  for (;;) {
    buffer.bytes = static_cast<uint8_t*>(pool->hqPoolAlloc(uint64_t{buffer.batch} * SHTC_UUID_SIZE, 0));
    if (buffer.bytes || buffer.batch == 1) return buffer;
    buffer.batch = std::max<uint32_t>(buffer.batch / 4, 1);
  }
}

// The node every UUID carries, copied out under the configuration lock so that the lock is not
// held while a slow client reads. HQ_OK with hasNode clear when none is configured.
struct NodeCopy {
  bool hasNode = false;
  uint8_t node[6] = {};
};

Status readNode(UuidConversation* conversation, NodeCopy* out) {
  HatcherState* state = conversation->state;
  Status status = state->configLock->hqLockAcquire(0, 0);
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_INFO, status);
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_UUID_REQUEST);
    return status;
  }
  conversation->lockHeld = 1;
  HatcherConfig* config = state->config;
  if (config && config->uuidNodeText) {
    out->hasNode = true;
    std::memcpy(out->node, config->uuidNode, sizeof out->node);
  }
  conversation->lockHeld = 0;
  state->configLock->hqLockRelease();
  if (config) return HQ_OK;
  // Nothing to serve from; the connection ends rather than stay open with a whole request.
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_UUID_REQUEST);
  return SHTC_MSG_UUID_REQUEST;
}

Status makeBatch(HatcherState* state, uint8_t* bytes, uint32_t n, const NodeCopy& node,
                 bool opposite) {
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* uuid = bytes + uint64_t{i} * SHTC_UUID_SIZE;
    Status status = state->kernel->hqUuidCreate(uuid);
    if (status != HQ_OK && status != HQ_W_UUID) {
      HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
      return status;
    }
    shtcUuidForClient(uuid, node.hasNode ? node.node : nullptr, opposite);
  }
  return HQ_OK;
}

Status sendAll(UuidConversation* conversation, const ReplyBuffer& buffer, uint32_t count,
               const NodeCopy& node, bool opposite) {
  for (uint32_t remaining = count; remaining > 0;) {
    uint32_t n = std::min(buffer.batch, remaining);
    Status status = makeBatch(conversation->state, buffer.bytes, n, node, opposite);
    if (status != HQ_OK) return status;
    status = conversation->connection->send(buffer.bytes, uint64_t{n} * SHTC_UUID_SIZE, 0);
    if (status != HQ_OK) return status;
    remaining -= n;
  }
  return SHTC_MSG_UUID_END;
}

}  // namespace

Status shtcUuidServe(UuidConversation* conversation) {
  HatcherState* state = conversation->state;
  UuidRequestFields request = shtcUuidParseRequest(conversation->request);
  if (request.count > SHTC_UUID_MAX_COUNT) {
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_UUID_REQUEST);
    return HQ_E_OUT_OF_RANGE;
  }
  ReplyBuffer buffer = takeBuffer(state->pool, request.count);
  if (!buffer.bytes) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  NodeCopy node;
  Status status = readNode(conversation, &node);
  if (status == HQ_OK) status = sendAll(conversation, buffer, request.count, node, request.opposite);
  state->pool->hqPoolFree(buffer.bytes);
  return status;
}

}  // namespace hq

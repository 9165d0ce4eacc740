#include <algorithm>
#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/uuid/uuid_conversation.h"
#include "runtime/frame/log.h"

namespace hq {

// One batch is queued at a time, and a batch is sent only when the connection has room for it.
static_assert(uint64_t{SHTC_UUID_BATCH} * SHTC_UUID_SIZE <= HQ_OUTPUT_QUEUE_LIMIT - HQ_OUTPUT_RESUME_MARK);

namespace {

// The reply buffer: one batch of UUIDs, quartered while the pool refuses. Never more than
// SHTC_UUID_BATCH UUIDs, whatever the count.
void takeBuffer(MemPool* pool, uint32_t count, UuidReply* reply) {
  reply->batch = std::clamp<uint32_t>(count, 1, SHTC_UUID_BATCH);
  for (;;) {
    reply->buffer = static_cast<uint8_t*>(pool->hqPoolAlloc(uint64_t{reply->batch} * SHTC_UUID_SIZE, 0));
    if (reply->buffer || reply->batch == 1) return;
    reply->batch = std::max<uint32_t>(reply->batch / 4, 1);
  }
}

void dropReply(UuidConversation* conversation) {
  if (conversation->reply.buffer) conversation->state->pool->hqPoolFree(conversation->reply.buffer);
  conversation->reply = UuidReply{};
}

// The node every UUID carries, copied out under the configuration lock so that the lock is not
// held while a slow client reads. HQ_OK with hasNode clear when none is configured.
Status readNode(UuidConversation* conversation) {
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
    conversation->reply.hasNode = 1;
    std::memcpy(conversation->reply.node, config->uuidNode, sizeof conversation->reply.node);
  }
  conversation->lockHeld = 0;
  state->configLock->hqLockRelease();
  if (config) return HQ_OK;
  // Nothing to serve from; the connection ends rather than stay open with a whole request.
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_UUID_REQUEST);
  return SHTC_MSG_UUID_REQUEST;
}

Status makeBatch(HatcherState* state, const UuidReply& reply, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* uuid = reply.buffer + uint64_t{i} * SHTC_UUID_SIZE;
    Status status = state->kernel->hqUuidCreate(uuid);
    if (status != HQ_OK && status != HQ_W_UUID) {
      HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
      return status;
    }
    shtcUuidForClient(uuid, reply.hasNode ? reply.node : nullptr, reply.opposite);
  }
  return HQ_OK;
}

}  // namespace

Status shtcUuidServe(UuidConversation* conversation) {
  HatcherState* state = conversation->state;
  UuidRequestFields request = shtcUuidParseRequest(conversation->request);
  if (request.count > SHTC_UUID_MAX_COUNT) {
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_UUID_REQUEST);
    return HQ_E_OUT_OF_RANGE;
  }
  UuidReply& reply = conversation->reply;
  takeBuffer(state->pool, request.count, &reply);
  if (!reply.buffer) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  reply.remaining = request.count;
  reply.opposite = request.opposite ? 1 : 0;
  Status status = readNode(conversation);
  if (status != HQ_OK) {
    dropReply(conversation);
    return status;
  }
  return shtcUuidContinue(conversation);
}

Status shtcUuidContinue(UuidConversation* conversation) {
  UuidReply& reply = conversation->reply;
  Status status = SHTC_MSG_UUID_END;
  if (reply.remaining > 0) {
    uint32_t n = std::min(reply.batch, reply.remaining);
    status = makeBatch(conversation->state, reply, n);
    if (status == HQ_OK)
      status = conversation->connection->send(reply.buffer, uint64_t{n} * SHTC_UUID_SIZE, 0);
    if (status == HQ_OK) {
      reply.remaining -= n;
      if (reply.remaining > 0) return HQ_OK;
      status = SHTC_MSG_UUID_END;
    }
  }
  dropReply(conversation);
  return status;
}

}  // namespace hq

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_conversation.h"
#include "hatcher/core/operator/operator_login.h"
#include "hatcher/core/operator/operator_peer.h"
#include "hq/text.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

constexpr char16_t kCannotVerify[] = u"Unable to verify password. The configuration is being modified";
constexpr char16_t kInvalid[] = u"Invalid operator password";
constexpr char16_t kEstablished[] = u"Operator conversation established";

// Exact and case-sensitive, by UTF-16 units, in a time that depends on the typed line's length
// only. No password configured matches nothing: there is no built-in one.
bool passwordMatches(const OperatorLine* line, const char16_t* password, uint32_t passwordLength) {
  if (!password || passwordLength == 0) return false;
  uint32_t difference = line->length ^ passwordLength;
  for (uint32_t i = 0; i < line->length; ++i)
    difference |= static_cast<uint32_t>(line->text[i] ^ password[i % passwordLength]);
  return difference == 0;
}

void releaseLock(OperatorConversation* conversation) {
  conversation->lockHeld = 0;
  conversation->state->configLock->hqLockRelease();
}

}  // namespace

Status shtcOperatorPasswordLine(OperatorConversation* conversation, const OperatorLine* line,
                                bool* endBatch) {
  HatcherState* state = conversation->state;
  *endBatch = true;
  Status status = state->configLock->hqLockAcquire(0, 0);
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_OPER_510);
    shtcOperatorWriteText(conversation, kCannotVerify);
    return status;
  }
  conversation->lockHeld = 1;
  HatcherConfig* config = state->config;
  if (!config) {
    // Stays in the password phase: the next line is judged again.
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_OPER_510);
    releaseLock(conversation);
    return shtcOperatorWriteText(conversation, kCannotVerify);
  }
  bool matches = passwordMatches(line, config->operatorPassword, config->operatorPasswordLength);
  releaseLock(conversation);
  PeerText peer = shtcPeerText(state, conversation->connection);
  if (!matches) {
    // Repeated failures from one address are summarised by the login guard.
    if (shtcOperatorLoginFailed(conversation))
      HQ_LOG_MSG(state->logger, LOG_WARN, SHTC_MSG_OPER_BAD_PASSWORD, peer.length, peer.text);
    shtcOperatorWriteText(conversation, kInvalid);
    return SHTC_MSG_OPER_BAD_PASSWORD;
  }
  // The grace time ran out while the line was judged: the conversation is ending already.
  if (!shtcOperatorLoginPassed(conversation)) return SHTC_MSG_OPER_LOGIN_TIMEOUT;
  if (hqLogGate(state->logger, LOG_INFO)) {
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_OPER_ESTABLISHED, peer.length, peer.text);
    conversation->establishedLogged = 1;
  }
  conversation->phase = SHTC_OPER_READY;
  *endBatch = false;
  return shtcOperatorWriteText(conversation, kEstablished);
}

}  // namespace hq

/*
 * Translates between the MQI's message descriptor and the AMQP basic properties, in both
 * directions. On the way out, mapPut checks the options and the descriptor before it changes
 * anything, then makes the identifiers, writes them into the caller's descriptor and fills a fresh
 * set of properties. On the way in, mapGet refuses nothing: a property it cannot read falls back
 * to a default, because the message has already been taken from the queue. No state is kept
 * between calls.
 */
#include "platform/mqi/message_mapping.h"

#include <charconv>
#include <cstring>

#include "platform/mqi/fixed_text.h"

namespace hq::mqi {
namespace {

// Both directions use this: a put with another type is refused, while a get turns it into a
// datagram.
bool isMsgType(MQLONG type) {
  return type == MQMT_REQUEST || type == MQMT_REPLY || type == MQMT_REPORT ||
         type == MQMT_DATAGRAM || (type >= MQMT_APPL_FIRST && type <= MQMT_APPL_LAST);
}

CallOutcome checkPutOptions(const MQPMO& pmo) {
  if (std::memcmp(pmo.StrucId, "PMO ", 4) != 0 || pmo.Version < MQPMO_VERSION_1)
    return callFailed(MQRC_PMO_ERROR, "the put-message options are no MQPMO");
  if (pmo.Options & MQPMO_SYNCPOINT)
    return callFailed(MQRC_OPTIONS_ERROR, "puts under syncpoint are not offered");
  return {};
}

CallOutcome checkDescriptor(const MQMD& md) {
  if (std::memcmp(md.StrucId, "MD  ", 4) != 0 || md.Version < MQMD_VERSION_1 ||
      md.Version > MQMD_VERSION_2)
    return callFailed(MQRC_MD_ERROR, "the message descriptor is no MQMD");
  if (!isMsgType(md.MsgType))
    return callFailed(MQRC_MSG_TYPE_ERROR,
                      "MsgType " + std::to_string(md.MsgType) + " is no message type");
  if (md.Expiry != MQEI_UNLIMITED && md.Expiry <= 0)
    return callFailed(MQRC_EXPIRY_ERROR, "Expiry " + std::to_string(md.Expiry) +
                                             " is neither MQEI_UNLIMITED nor a positive count");
  // MQPRI_PRIORITY_AS_Q_DEF is -1, so -1 passes and -2 is refused. Values above kMaxPriority pass
  // too and are lowered in mapPut.
  if (md.Priority < MQPRI_PRIORITY_AS_Q_DEF)
    return callFailed(MQRC_PRIORITY_ERROR,
                      "Priority " + std::to_string(md.Priority) + " is below 0");
  if (md.Persistence != MQPER_NOT_PERSISTENT && md.Persistence != MQPER_PERSISTENT &&
      md.Persistence != MQPER_PERSISTENCE_AS_Q_DEF)
    return callFailed(MQRC_PERSISTENCE_ERROR,
                      "Persistence " + std::to_string(md.Persistence) + " is no persistence");
  return {};
}

MQLONG readLong(const std::string& text, MQLONG otherwise) {
  MQLONG value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12ab" stops at the "a" and an empty text parses nothing, so
  // both give `otherwise`.
  return error == std::errc() && end == text.data() + text.size() ? value : otherwise;
}

}  // namespace

CallOutcome mapPut(MQMD* md, const MQPMO& pmo, BrokerProperties* properties) {
  CallOutcome outcome = checkPutOptions(pmo);
  if (outcome.ok()) outcome = checkDescriptor(*md);
  if (!outcome.ok()) return outcome;
  // Made only after both checks, so a refused put leaves the caller's identifiers as they were.
  if ((pmo.Options & MQPMO_NEW_MSG_ID) || isNoneId(md->MsgId)) makeId(md->MsgId);
  if (pmo.Options & MQPMO_NEW_CORREL_ID) makeId(md->CorrelId);

  BrokerProperties& p = *properties;
  p = BrokerProperties{};
  p.type = std::to_string(md->MsgType);
  // Queues are persistent by default: a message is kept over a broker restart unless it asks not.
  p.deliveryMode = md->Persistence == MQPER_NOT_PERSISTENT ? 1 : 2;
  // Expiry counts tenths of a second and the property milliseconds: 600 becomes "60000". The
  // product is taken in 64 bits because a large Expiry times 100 overflows an MQLONG.
  if (md->Expiry != MQEI_UNLIMITED) p.expiration = std::to_string(int64_t(md->Expiry) * 100);
  p.messageId = idToText(md->MsgId);
  if (!isNoneId(md->CorrelId)) p.correlationId = idToText(md->CorrelId);
  p.replyTo = fixedText(md->ReplyToQ);
  // Priority comes last so that the early return with the warning leaves the other properties
  // already filled: a put at 12 goes out complete, at 9.
  if (md->Priority > kMaxPriority) {
    p.priority = uint8_t(kMaxPriority);
    return callWarned(MQRC_PRIORITY_EXCEEDS_MAXIMUM,
                      "Priority " + std::to_string(md->Priority) + " was put as 9, the highest");
  }
  p.priority = md->Priority == MQPRI_PRIORITY_AS_Q_DEF ? 0 : uint8_t(md->Priority);
  return {};
}

void mapGet(const BrokerProperties& properties, MQMD* md) {
  MQLONG type = readLong(properties.type, MQMT_DATAGRAM);
  md->MsgType = isMsgType(type) ? type : MQMT_DATAGRAM;
  md->Priority = properties.priority;
  md->Persistence = properties.deliveryMode == 2 ? MQPER_PERSISTENT : MQPER_NOT_PERSISTENT;
  MQLONG milliseconds = readLong(properties.expiration, -1);
  // Back to tenths, rounded down but never to 0, which is no valid Expiry: 250 gives 2, and 40
  // gives 1. An empty expiration was read as -1 and means unlimited.
  md->Expiry = milliseconds < 0 ? MQEI_UNLIMITED : std::max<MQLONG>(1, milliseconds / 100);
  idFromText(properties.messageId, md->MsgId);
  idFromText(properties.correlationId, md->CorrelId);
  // A reply queue no MQOD could name is left out rather than cut to another queue's name.
  if (!putFixedText(properties.replyTo, md->ReplyToQ, sizeof(md->ReplyToQ)))
    std::memset(md->ReplyToQ, ' ', sizeof(md->ReplyToQ));
  // The broker's flag tells whether the message was delivered before, not how often, so the count
  // stops at 1.
  md->BackoutCount = properties.redelivered ? 1 : 0;
}

}  // namespace hq::mqi

/*
 * Checks a polling server's JMS settings and turns them into the structures that the connect and
 * the open use. The settings are taken in a fixed order, and the first that does not map is logged
 * and ends the build, so one call reports one setting. Texts are copied to 8 bits before they are
 * parsed. The target is written only once the parsed settings have passed their checks.
 */
#include "algorithms/queueprovider/mq_jms_target.h"

#include <cstring>
#include <strings.h>

#include "hq/log_level.h"
#include "hq/nls.h"
#include "hq/text.h"
#include "platform/mqi/stomp/stomp_names.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// Longest provider URL or destination taken, in bytes.
constexpr uint64_t kJmsTextBytes = 1024;

bool equalNoCase(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

// An 8-bit copy of a setting; false when it does not fit.
bool utf8Of(Transcoder* transcoder, const char16_t* text, std::string* out) {
  char buffer[kJmsTextBytes] = {};
  if (mqtsToField(transcoder, text, text ? textLength(text) : 0, buffer, sizeof buffer) != HQ_OK) return false;
  *out = std::string(buffer, strnlen(buffer, sizeof buffer));
  return true;
}

Status refuse(Logger* logger, const char* setting, const std::string& why) {
  HQ_LOG_TEXT(logger, LOG_ERROR, "JMS setting %hs: %hs.", setting, why.c_str());
  HQ_LOG_MSG_ERROR(logger, LOG_ERROR, HQ_E_INVALID_ARG);
  return HQ_E_INVALID_ARG;
}

}  // namespace

bool mqtsJmsListener(std::string_view url, std::string* connectionName, bool* tls, std::string* why) {
  std::string host;
  uint16_t port = 0;
  if (!mqi::parseStompUrl(url, &host, &port, tls, why)) return false;
  *connectionName = host + "(" + std::to_string(port) + ")";
  return true;
}

Status mqtsBuildJmsTarget(const MqQueueSettings& settings, Transcoder* transcoder, Logger* logger,
                          MqQueueTarget* target) {
  std::string factory, url, destination, connectionName, queue, why;
  bool tls = false;
  if (!utf8Of(transcoder, settings.jndiICtxtFac, &factory) || !(factory.empty() || equalNoCase(factory, "STOMP")))
    return refuse(logger, "JNDIICtxtFac", "the one initial context factory offered is STOMP");
  // When the copy fails the parser has not run and why is still empty, which selects the "too
  // long" words.
  if (!utf8Of(transcoder, settings.jndiProvURL, &url) || !mqtsJmsListener(url, &connectionName, &tls, &why))
    return refuse(logger, "JNDIProvURL", why.empty() ? "the provider URL is too long" : why);
  if (connectionName.size() > kMqConnectionNameMax) return refuse(logger, "JNDIProvURL", "the host name is too long");
  const bool keyRepository = settings.sslKeyRep && settings.sslKeyRep[0];
  // After this check and the next, TLS and a key repository come together or not at all; the last
  // line relies on that when it looks at tls alone.
  if (tls && !keyRepository)
    return refuse(logger, "SSLKeyRep", "a stomp+ssl:// listener is checked against a key repository, and none is given");
  if (keyRepository && !tls)
    return refuse(logger, "JNDIProvURL", "a key repository asks for TLS, and the listener is not stomp+ssl://");
  if (!utf8Of(transcoder, settings.jmsDest, &destination) || !mqi::jmsQueueOfDestination(destination, &queue, &why))
    return refuse(logger, "JMSDest", why.empty() ? "the destination is too long" : why);
  // A name of exactly 48 bytes passes and fills the field without a terminator; 49 would overrun
  // it in the memcpy below.
  if (queue.size() > sizeof target->od.ObjectName)
    return refuse(logger, "JMSDest", "the queue's name is longer than 48 bytes");
  if (!settings.jmsConnFac || !settings.jmsConnFac[0])
    return refuse(logger, "JMSConnFac", "no connection factory (a queue manager of the settings file) is named");
  if (Status status = mqtsToField(transcoder, settings.jmsConnFac, textLength(settings.jmsConnFac),
                                  target->qmgrName, sizeof target->qmgrName)) {
    HQ_LOG_MSG_ERROR(logger, LOG_ERROR, status);
    return status;
  }
  // Only the name's own bytes are copied, so the rest of the field keeps what the target already
  // held.
  std::memcpy(target->od.ObjectName, queue.data(), queue.size());
  std::memcpy(target->cd.QMgrName, target->qmgrName, sizeof target->qmgrName);
  std::memcpy(target->cd.ConnectionName, connectionName.data(), connectionName.size());
  target->cno.Version = MQCNO_VERSION_5;
  target->cd.Version = MQCD_VERSION_9;
  // The options point into the target itself, so it must stay where it is for as long as they are
  // used.
  target->cno.ClientConnPtr = &target->cd;
  return tls ? mqtsUseKeyRepository(settings, transcoder, logger, target) : HQ_OK;
}

}  // namespace hq

#include "algorithms/queueprovider/mq_jms_target.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "hq/log_level.h"
#include "hq/nls.h"
#include "hq/text.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

constexpr std::string_view kScheme = "stomp://";
constexpr std::string_view kQueuePrefix = "/queue/";
// Longest provider URL or destination taken, in bytes.
constexpr uint64_t kJmsTextBytes = 1024;

bool startsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool equalNoCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && startsNoCase(text, lower);
}

bool hostCharacter(char c) {
  return static_cast<unsigned char>(c) > ' ' && c != 0x7f && c != '(' && c != ')' && c != '/' && c != ':' &&
         c != '@' && c != '?' && c != '#' && c != '[' && c != ']';
}

// An 8-bit copy of a setting; false when it does not fit.
bool utf8Of(Transcoder* transcoder, const char16_t* text, std::string* out) {
  char buffer[kJmsTextBytes] = {};
  if (mqtsToField(transcoder, text, text ? textLength(text) : 0, buffer, sizeof buffer) != HQ_OK) return false;
  *out = std::string(buffer, strnlen(buffer, sizeof buffer));
  return true;
}

Status refuse(Logger* logger, const char* setting, const std::string& why) {
  HQ_LOG_TEXT(logger, LOG_ERROR, "JMS setting %hs: %hs.", setting, why.c_str());
  HQ_LOG_MSG_ERROR(logger, LOG_ERROR, LB_E_MQ_SETUP_JMS);
  return LB_E_MQ_SETUP_JMS;
}

}  // namespace

bool mqtsJmsListener(std::string_view url, std::string* connectionName, std::string* why) {
  if (startsNoCase(url, "stomp+ssl://") || startsNoCase(url, "stomp+tls://")) {
    *why = "TLS to a STOMP listener is not offered";
    return false;
  }
  if (!startsNoCase(url, kScheme)) {
    *why = "the provider URL is no stomp:// URL";
    return false;
  }
  std::string_view rest = url.substr(kScheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  size_t colon = rest.find(':');
  std::string_view host = rest.substr(0, colon);
  if (host.empty() || !std::all_of(host.begin(), host.end(), hostCharacter)) {
    *why = "the provider URL names no host (a path, user or query is not taken)";
    return false;
  }
  unsigned port = kStompDefaultPort;
  if (colon != std::string_view::npos) {
    std::string_view digits = rest.substr(colon + 1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
      *why = "the provider URL's port is not 1 to 65535";
      return false;
    }
  }
  *connectionName = std::string(host) + "(" + std::to_string(port) + ")";
  return true;
}

bool mqtsJmsQueue(std::string_view destination, std::string* queue, std::string* why) {
  std::string_view name = destination.starts_with(kQueuePrefix) ? destination.substr(kQueuePrefix.size()) : destination;
  if (name.empty() || name.find('/') != std::string_view::npos) {
    *why = "the destination is no queue (\"/queue/NAME\" or \"NAME\"): only a queue has a depth";
    return false;
  }
  *queue = name;
  return true;
}

Status mqtsBuildJmsTarget(const MqQueueSettings& settings, Transcoder* transcoder, Logger* logger,
                          MqQueueTarget* target) {
  std::string factory, url, destination, connectionName, queue, why;
  if (!utf8Of(transcoder, settings.jndiICtxtFac, &factory) || !(factory.empty() || equalNoCase(factory, "stomp")))
    return refuse(logger, "JNDIICtxtFac", "the one initial context factory offered is STOMP");
  if (!utf8Of(transcoder, settings.jndiProvURL, &url) || !mqtsJmsListener(url, &connectionName, &why))
    return refuse(logger, "JNDIProvURL", why.empty() ? "the provider URL is too long" : why);
  if (connectionName.size() > kMqConnectionNameMax) return refuse(logger, "JNDIProvURL", "the host name is too long");
  if (!utf8Of(transcoder, settings.jmsDest, &destination) || !mqtsJmsQueue(destination, &queue, &why))
    return refuse(logger, "JMSDest", why.empty() ? "the destination is too long" : why);
  if (queue.size() > sizeof target->od.ObjectName)
    return refuse(logger, "JMSDest", "the queue's name is longer than 48 bytes");
  if (!settings.jmsConnFac || !settings.jmsConnFac[0])
    return refuse(logger, "JMSConnFac", "no connection factory (a queue manager of the settings file) is named");
  if (Status status = mqtsToField(transcoder, settings.jmsConnFac, textLength(settings.jmsConnFac),
                                  target->qmgrName, sizeof target->qmgrName)) {
    HQ_LOG_MSG_ERROR(logger, LOG_ERROR, status);
    return status;
  }
  std::memcpy(target->od.ObjectName, queue.data(), queue.size());
  std::memcpy(target->cd.QMgrName, target->qmgrName, sizeof target->qmgrName);
  std::memcpy(target->cd.ConnectionName, connectionName.data(), connectionName.size());
  target->cno.Version = MQCNO_VERSION_5;
  target->cd.Version = MQCD_VERSION_9;
  target->cno.ClientConnPtr = &target->cd;
  return HQ_OK;
}

}  // namespace hq

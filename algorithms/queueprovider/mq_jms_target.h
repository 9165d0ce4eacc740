// A JMS polling server's attributes as the JMS transport's connection (hq/mqi_jms.h,
// docs/queues.md "JMS queues"):
// - JNDIProvURL, "stomp://host[:port][/]", is the broker's STOMP listener: the channel
//   definition's ConnectionName "host(port)", port 61613 when none is given; "stomp+ssl://"
//   (port 61614 by default) asks for TLS, to the listener and to the factory's broker alike,
//   checked against the key repository SSLKeyRep, which it needs; a key repository with a
//   listener in clear is refused, since its login would go in clear;
// - JMSConnFac names the connection factory: the section of the queue-manager settings file whose
//   user and owner-only password file log in, and whose broker is asked the depth;
// - JMSDest, "/queue/NAME" or "NAME", is the queue NAME;
// - JNDIICtxtFac, when given, must name the one wire built, "STOMP" (any case).
#pragma once

#include <string>
#include <string_view>

#include "algorithms/queueprovider/mq_queue_target.h"

namespace hq {

// The ConnectionName of a provider URL and whether it asks for TLS, or false with *why.
bool mqtsJmsListener(std::string_view url, std::string* connectionName, bool* tls, std::string* why);

// Fills the target from the JMS attributes. A setting that does not map is logged at ERROR with
// its words and gives HQ_E_INVALID_ARG; a text that does not fit its field, the conversion's
// status.
Status mqtsBuildJmsTarget(const MqQueueSettings& settings, Transcoder* transcoder, Logger* logger,
                          MqQueueTarget* target);

}  // namespace hq

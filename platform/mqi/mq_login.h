// What a connection to a queue manager logs in with: the broker the settings file names for it
// and the password of its owner-only password file. The MQ and the JMS transports share it.
#pragma once

#include <string>

#include "platform/mqi/call_outcome.h"
#include "platform/mqi/mq_settings.h"

namespace hq::mqi {

// MQRC_Q_MGR_NAME_ERROR when the settings cannot be read or do not name the queue manager,
// MQRC_NOT_AUTHORIZED when its password file is refused.
CallOutcome brokerLogin(const std::string& queueManager, MqBroker* broker, std::string* password);

// Overwrites a password before it is let go.
void wipeText(std::string& text);

}  // namespace hq::mqi

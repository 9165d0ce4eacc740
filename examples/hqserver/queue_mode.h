// hqserver as a queue server: it takes its work from a message queue instead of a client. The
// launcher names the queue in the environment: ZELQMGR the queue manager, ZELQUEUE the queue,
// ZELQSID the session whose stop message ends the server.
#pragma once

#include <string>

namespace hqserver {

struct QueueSettings {
  std::string sessionId;     // ZELQSID
  std::string queueManager;  // ZELQMGR
  std::string queue;         // ZELQUEUE
  // Takes only a message of the stop text's length, so the work stays queued (--leave-work).
  bool leaveWork = false;
  // The JMS transport's STOMP listener as "host(port)" (--jms URL), or empty: the MQ transport.
  std::string jmsListener;
};

// Whether the environment names a queue (ZELQUEUE is set).
bool queueNamedInEnvironment();

// Reads the three variables. False with *error naming what is missing or does not fit.
bool queueSettingsFromEnvironment(QueueSettings* settings, std::string* error);

// The text that ends the servers of a session: "OBJMQ_STOP:" and the session id.
std::string queueStopMessage(const std::string& sessionId);

// Serves the queue until its session's stop message or SIGTERM / SIGINT arrives, or the hatcher
// that launched it ends (queue_words.h); the exit status.
// Each other message is answered on its reply queue with "served: " and its text. A broker that
// fails is logged with the reason code and connected again after a growing pause.
int serveQueue(const QueueSettings& settings);

// The same over the JMS transport (jms_queue_mode.cpp).
int serveJmsQueue(const QueueSettings& settings);

}  // namespace hqserver

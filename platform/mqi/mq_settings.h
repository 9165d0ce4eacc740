// The queue-manager settings file: which RabbitMQ broker stands behind each queue manager name
// (docs/queues.md, "The queue-manager settings file").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace hq::mqi {

struct MqBroker {
  std::string host = "localhost";
  uint16_t port = 5672;
  std::string vhost = "/";
  std::string user;
  std::string passwordFile;
};

// Queue manager name -> its broker.
using MqSettings = std::map<std::string, MqBroker, std::less<>>;

// The file named by HQ_MQ_SETTINGS, else /etc/srvhatch/mq.conf.
std::string mqSettingsPath();

// Reads the text of a settings file. A line that does not read (an unknown key, a key given twice,
// a section named twice, a queue manager without user or password file) refuses the whole text,
// with *error naming its line.
bool parseMqSettings(std::string_view text, MqSettings* settings, std::string* error);

// Reads and parses the file at path.
bool loadMqSettings(const std::string& path, MqSettings* settings, std::string* error);

}  // namespace hq::mqi

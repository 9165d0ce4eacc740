/*
 * Finds the broker and password for a queue manager. brokerLogin looks the name up in freshly
 * loaded settings, copies the entry out and reads the password file it names; the caller must call
 * wipeText on the password once it has been used.
 */
#include "platform/mqi/mq_login.h"

#include <cstring>

#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/host/secret_source.h"

namespace hq::mqi {
namespace {

CallOutcome readPassword(const MqBroker& broker, std::string* password) {
  std::u16string secret;
  std::string error;
  bool read = readSecretFile(broker.passwordFile, &secret, &error);
  if (read) read = fileio::utf8FromUtf16(secret, *password);
  // Wiped on failure as well, before either return.
  wipeSecret(secret);
  if (read) return {};
  return callFailed(MQRC_NOT_AUTHORIZED, "the password file " + broker.passwordFile + " " + error);
}

}  // namespace

void wipeText(std::string& text) {
  // Must come before clear, which sets the size to 0 and leaves the bytes in memory.
  // explicit_bzero is not optimised away as a plain memset could be.
  explicit_bzero(text.data(), text.size());
  text.clear();
}

CallOutcome brokerLogin(const std::string& queueManager, MqBroker* broker, std::string* password) {
  MqSettings settings;
  std::string error;
  std::string path = mqSettingsPath();
  if (!loadMqSettings(path, &settings, &error)) return callFailed(MQRC_Q_MGR_NAME_ERROR, error);
  auto found = settings.find(queueManager);
  if (found == settings.end())
    return callFailed(MQRC_Q_MGR_NAME_ERROR,
                      "the queue manager \"" + queueManager + "\" is not in the settings file " + path);
  *broker = found->second;
  return readPassword(*broker, password);
}

}  // namespace hq::mqi

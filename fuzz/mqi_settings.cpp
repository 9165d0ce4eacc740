// The queue-manager settings reader against arbitrary texts. A refused text leaves the settings
// untouched and names a line; a taken one holds only complete queue managers with names a
// connection can carry, and written back out it reads as the same settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_pool.h"
#include "platform/mqi/mq_settings.h"

using hq::fuzzing::require;

namespace {

std::string writeBack(const hq::mqi::MqSettings& settings) {
  std::string text;
  for (const auto& [name, broker] : settings)
    text += "[qmgr " + name + "]\nhost=" + broker.host + "\nport=" + std::to_string(broker.port) +
            "\nvhost=" + broker.vhost + "\nuser=" + broker.user +
            "\npassword-file=" + broker.passwordFile + "\n";
  return text;
}

bool sameSettings(const hq::mqi::MqSettings& a, const hq::mqi::MqSettings& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, broker] : a) {
    auto other = b.find(name);
    if (other == b.end()) return false;
    const hq::mqi::MqBroker& o = other->second;
    if (broker.host != o.host || broker.port != o.port || broker.vhost != o.vhost ||
        broker.user != o.user || broker.passwordFile != o.passwordFile)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  hq::mqi::MqSettings settings{{"UNTOUCHED", {}}};
  std::string error;
  if (!hq::mqi::parseMqSettings(text, &settings, &error)) {
    require(settings.size() == 1 && settings.contains("UNTOUCHED"));
    require(error.starts_with("line "));
    return 0;
  }
  for (const auto& [name, broker] : settings) {
    require(!name.empty() && name.size() <= 48);
    require(name.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789./_%") ==
            std::string::npos);
    require(!broker.user.empty() && !broker.passwordFile.empty() && broker.port != 0);
    for (const std::string* value :
         {&broker.host, &broker.vhost, &broker.user, &broker.passwordFile})
      require(value->find_first_of(std::string_view("\n\0", 2)) == std::string::npos);
  }
  hq::mqi::MqSettings again;
  require(hq::mqi::parseMqSettings(writeBack(settings), &again, &error));
  require(sameSettings(settings, again));
  return 0;
}

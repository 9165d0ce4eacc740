// hqserver's command line against arbitrary arguments (the bytes split at NUL): parsing never
// fails without a reason, activity calls it takes stay within their ranges and come with a
// version-2 Connect Back, a server-parameter text it takes, written out again by the launcher's
// join rule (name, name=value, a value with blanks in single quotes), reads back the same, and a
// UUID text it takes reads the same in upper case.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "examples/hqserver/server_options.h"
#include "fuzz/fuzz_pool.h"

using hq::fuzzing::require;

namespace {

std::string joined(const std::vector<hqserver::NamedValue>& parms) {
  std::string text;
  for (const hqserver::NamedValue& parm : parms) {
    if (!text.empty()) text += ' ';
    text += parm.name;
    if (!parm.hasValue) continue;
    bool quoted = parm.value.find_first_of(" \t") != std::string::npos;
    text += quoted ? "='" + parm.value + "'" : "=" + parm.value;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments{"hqserver"};
  for (size_t at = 0; at <= bytes.size();) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  hqserver::Options options;
  std::string error;
  bool ok = hqserver::parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error);
  require(ok || !error.empty());
  const hqserver::ActivityPlan& plan = options.activity;
  if (ok && plan.any()) {
    require(options.cbVersion == 2);
    require(plan.listenParameters <= 9);
    require(!plan.cost || *plan.cost >= 0);
    require(!plan.returnReconnectPort ||
            (*plan.returnReconnectPort >= 0 && *plan.returnReconnectPort <= 65535));
  }

  hq::RuxUuid uuid, upper;
  if (hqserver::parseUuidText(bytes, &uuid)) {
    std::string text = bytes;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    require(bytes.size() == 36 && hqserver::parseUuidText(text, &upper) && upper == uuid);
  }

  std::vector<hqserver::NamedValue> parms, again;
  if (!hqserver::parseServerParms(bytes, &parms, &error)) return 0;
  require(hqserver::parseServerParms(joined(parms), &again, &error));
  require(again.size() == parms.size());
  for (size_t i = 0; i < parms.size(); ++i)
    require(again[i].name == parms[i].name && again[i].value == parms[i].value &&
            again[i].hasValue == parms[i].hasValue);
  return 0;
}

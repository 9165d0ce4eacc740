// Where a srvhatch-tls-pam client's time went, from the client's own times and the lines srvhatch
// logged for its server (at TRACE, with millisecond stamps of the same clock):
//   TLS handshake     connect to handshake done (client)
//   login             request sent to "Server ... is launched for user" (the request read, PAM's
//                     authentication and account check, the account looked up, the server found)
//   launch            to "Server process PID started" (the process made, as the client's user)
//   server start-up   to "Child N connected back" (exec, hqserver's start, its Connect Back hello)
//   Connect Back      to "Child N took its client" (the request forwarded, the server's answer,
//                     the transfer record)
//   greeting          to the first byte at the client (the server greets, the listener relays
//                     it over TLS)
//   registration      "took its client" to "Child N is registered": beside the greeting, not
//                     before it, and never complete for a client that leaves at once (its server
//                     ends with it): counted over the clients it completed for
#pragma once

#include <array>
#include <string>
#include <vector>

#include "bench/bridge_first_answer/first_answer.h"

namespace firstanswer {

inline constexpr std::array<const char*, 7> kStageNames = {
    "TLS handshake", "login", "launch", "server start-up", "Connect Back", "greeting", "registration"};

using Stages = std::array<double, kStageNames.size()>;  // milliseconds, in kStageNames' order

// The stages of the client whose server `times.server` is, from the log text written while it
// was served; a registration not seen is negative. False when another line is missing.
bool loginStages(const ClientTimes& times, const std::string& log, Stages* stages);

// What a file had appended since the last look.
class LogFollower {
 public:
  explicit LogFollower(std::string path) : path_(std::move(path)) {}
  std::string appended();

 private:
  std::string path_;
  long long at_ = 0;
};

// "name breakdown, medians of N clients: TLS handshake A ms; ...", and the PAM module's own
// median beside the first answer's median without it.
void printStages(const std::string& name, const std::vector<Stages>& clients, double pamAlone,
                 double firstAnswer);

}  // namespace firstanswer

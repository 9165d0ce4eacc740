// One client of a way: connect (and, for a TLS way, shake hands), send what the way's clients
// send, and time from the connect until the first byte of the answer; then, untimed, read the
// rest of the line and check that it is a fresh hqserver's greeting.
#pragma once

#include <sys/types.h>

#include <string>

#include "bench/bridge_first_answer/ways.h"

namespace firstanswer {

// When the client's steps ended, in milliseconds of the system clock (the clock of srvhatch's
// log lines), and the server that answered.
struct ClientTimes {
  double connecting = 0;  // the connect began
  double secured = 0;     // connected, and the TLS handshake done for a TLS way
  double answered = 0;    // the answer's first byte came
  pid_t server = 0;       // from the greeting
};

// Milliseconds from the connect to the first byte; negative with *error when the answer is not
// the greeting (a Bridge refusal is decoded) or does not come within 30 s.
double timeFirstAnswer(const Way& way, std::string* error, ClientTimes* times = nullptr);

}  // namespace firstanswer

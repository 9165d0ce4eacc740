// One client of a way: connect, send what the way's clients send, and time from the connect
// until the first byte of the answer; then, untimed, read the rest of the line and check that it
// is a fresh hqserver's greeting.
#pragma once

#include <string>

#include "bench/bridge_first_answer/ways.h"

namespace firstanswer {

// Milliseconds from the connect to the first byte; negative with *error when the answer is not
// the greeting (a Bridge refusal is decoded) or does not come within 30 s.
double timeFirstAnswer(const Way& way, std::string* error);

}  // namespace firstanswer

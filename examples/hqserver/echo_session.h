// What hqserver does for one client: a greeting line, then every line back as it came.
#pragma once

#include <string>

#include "examples/hqserver/client_watch.h"

namespace hqserver {

// "hqserver KIND PID\n".
std::string greeting(const std::string& kind);

// Sends the whole text on a socket, or on a pipe or file; false when the client is gone.
bool sendAll(int output, const std::string& text);

// Echoes each line (up to its '\n') read from `input` to `output` once it is whole, a line longer
// than 64 KiB in pieces of that size, and what is left when the client ends its sending side.
// `first` is input that came before (it is echoed first). The watch, when given, hears of the
// client `name` each time it sent something and each time its lines went back. True at the
// client's end, false when a descriptor fails.
bool echoLines(int input, int output, std::string first = {}, ClientWatch* watch = nullptr,
               const std::string& name = {});

}  // namespace hqserver

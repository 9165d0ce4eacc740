// What hqserver does for one client: a greeting line, then every line back as it came.
#pragma once

#include <functional>
#include <string>

namespace hqserver {

// "hqserver KIND PID\n".
std::string greeting(const std::string& kind);

// Sends the whole text on a socket, or on a pipe or file; false when the client is gone.
bool sendAll(int output, const std::string& text);

// Echoes each line (up to its '\n') read from `input` to `output` once it is whole, a line longer
// than 64 KiB in pieces of that size, and what is left when the client ends its sending side.
// `first` is input that came before (it is echoed first); `heard`, when given, runs each time the
// client sent something. True at the client's end, false when a descriptor fails.
bool echoLines(int input, int output, std::string first = {},
               const std::function<void()>& heard = {});

}  // namespace hqserver

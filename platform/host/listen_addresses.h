// The addresses a program's ports listen at (--listen-address, repeatable): numeric IPv4 or IPv6
// addresses, each once, since a name could stand for several addresses, or for none of this
// host's. srvhatch and the metadata server read them alike.
#pragma once

#include <string>
#include <vector>

namespace hq {

// Why the list cannot be used, naming the option; empty when it can.
std::string listenAddressesProblem(const std::vector<std::string>& addresses);

}  // namespace hq

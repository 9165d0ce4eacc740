// The settings a listener service takes from its host when it is made.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace hq {

class HostKernel;

// The most connections one port holds at once: the named value HQ_LISTENER_PORT_CONNECTIONS when
// it holds a number above 0, else a share of the process's open-file limit as it stands now.
uint32_t portConnectionCap(HostKernel* kernel);

// How long a peer may take none of its connection's queued output: the named value
// HQ_LISTENER_SEND_TIMEOUT in seconds when it holds a number above 0 (at most a day), else
// HQ_LISTENER_SEND_TIMEOUT_DEFAULT.
std::chrono::milliseconds sendTimeout(HostKernel* kernel);

// How long a connection may take for its first complete message: the named value
// HQ_LISTENER_FIRST_MESSAGE_TIMEOUT in seconds when it holds a number above 0 (at most a day),
// else HQ_LISTENER_FIRST_MESSAGE_TIMEOUT_DEFAULT.
std::chrono::milliseconds firstMessageTimeout(HostKernel* kernel);

// The most connections a port of Connect Back alone holds: the named value
// HQ_LISTENER_CONNECT_BACK_CONNECTIONS when it holds a number above 0, else
// HQ_LISTENER_CONNECT_BACK_CONNECTIONS_DEFAULT.
uint32_t connectBackConnectionCap(HostKernel* kernel);

// The addresses listeners for no host in particular bind to: the named value
// HQ_LISTENER_ADDRESSES split at its commas, blanks trimmed; empty: every local address.
std::vector<std::u16string> listenAddresses(HostKernel* kernel);

// The text of a named value (a file name), in UTF-8; empty when it is unset.
std::string settingText(HostKernel* kernel, const char16_t* name, uint32_t length);

}  // namespace hq

// Readiness for a service manager (systemd's Type=notify): a state such as "READY=1" is sent as
// one datagram to the local socket $NOTIFY_SOCKET names (a path, or an abstract name after '@').
// Without the variable there is no manager to tell and nothing is sent. The variable is removed
// once read, so that no launched server takes the hatcher's socket for its own.
#pragma once

namespace hq {

// Takes the socket's name from the environment: before any thread or child starts.
void takeNotifySocket();
// False when a socket was named but the state could not be sent.
bool notifyServiceManager(const char* state);

}  // namespace hq

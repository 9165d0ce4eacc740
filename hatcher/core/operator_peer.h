// The peer of a listener connection as the Operator and UUID log records show it: its address,
// or "<IP address>" when the hatcher masks identities.
#pragma once

#include <cstdint>

namespace hq {

class ListenerConnection;
class Logger;
struct HatcherState;

struct PeerText {
  int length;
  const char16_t* text;
};

PeerText shtcPeerText(const HatcherState* state, const ListenerConnection* connection);

// The logger of records about a connection that is no longer in the listener's table (the
// conversation, and with it the state, cannot be reached then): the module's default logger.
Logger* shtcDetachedLogger();

}  // namespace hq

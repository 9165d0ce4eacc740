// What the Operator and UUID conversations share about their listener connections: the peer as
// their log records show it, and the connection a data report or abort is about.
#pragma once

#include <cstdint>

namespace hq {

class ListenerConnection;
class ListenerService;
class Logger;
struct ListenerEvent;
struct HatcherState;

struct PeerText {
  int length;
  const char16_t* text;
};

// The peer's address, or kMaskedAddress when the hatcher masks identities.
PeerText shtcPeerText(const HatcherState* state, const ListenerConnection* connection);

// The logger of records about a connection that is no longer in the listener's table (the
// conversation, and with it the state, cannot be reached then): the module's default logger.
Logger* shtcDetachedLogger();

// The connection of a report, held, with its table entry already released; null (logged) when
// the listener no longer knows it.
ListenerConnection* shtcFindReported(ListenerService* listener, ListenerEvent* event);

}  // namespace hq

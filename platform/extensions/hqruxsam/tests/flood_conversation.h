// A test protocol with a long answer: pieces sent one per output report, as a conversation that
// must not wait for its peer sends them; after the last piece the connection is closed.
#pragma once

#include <string>

#include "platform/extensions/hqruxsam/tests/listener_fixture.h"

namespace hq::test {

struct FloodConversation {
  ConversationRecord base;
  Recorder* recorder;
  int pieces;        // how many to send; the letter of piece i is 'A' + i % 26
  size_t pieceSize;
  int sent = 0;
};

struct FloodBinding {
  ProtocolBinding binding;
  Recorder* recorder;
  int pieces;
  size_t pieceSize;
};

inline FloodConversation* floodOf(ListenerConnection* connection) {
  return reinterpret_cast<FloodConversation*>(connection->record);
}

inline Status floodNext(ListenerConnection* connection) {
  FloodConversation* flood = floodOf(connection);
  std::string piece(flood->pieceSize, char('A' + flood->sent % 26));
  Status status = connection->send(piece.data(), piece.size(), 0);
  if (status != HQ_OK) return status;
  if (++flood->sent == flood->pieces) return connection->close();
  return connection->rearm(HQ_REARM_OUTPUT);
}

inline void floodReport(ListenerService* listener, ListenerEvent* event) {
  ListenerConnection* connection = findFor(listener, event);
  if (!connection) return;
  Status status = floodNext(connection);
  if (status != HQ_OK) return endFound(connection, status);
  connection->release();
}

inline void floodAbort(ListenerService* listener, ListenerEvent* event, StatusSink*) {
  ListenerConnection* connection = findFor(listener, event);
  if (!connection) return;
  Recorder* recorder = floodOf(connection)->recorder;
  recorder->note([&] { recorder->aborts++; });
  endFound(connection, HQ_E_CLOSED);
}

inline Status floodDestroy(ConversationRecord* self) {
  auto* flood = reinterpret_cast<FloodConversation*>(self);
  flood->recorder->note([&] { flood->recorder->ends++; });
  delete flood;
  return HQ_OK;
}

// Takes the connection at its first bytes and sends the first piece from inside the accept.
inline Status floodAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* flooding = reinterpret_cast<FloodBinding*>(binding);
  auto* flood = new FloodConversation{};
  flood->base.destroy = floodDestroy;
  flood->base.dataReady = floodReport;
  flood->base.abort = floodAbort;
  flood->recorder = flooding->recorder;
  flood->pieces = flooding->pieces;
  flood->pieceSize = flooding->pieceSize;
  connection->record = &flood->base;
  ListenerAcceptInfo* info = connection->acceptInfo;
  info->connection = nullptr;
  info->release(info);
  flooding->recorder->note([&] { flooding->recorder->taken++; });
  return floodNext(connection);
}

}  // namespace hq::test

// The registration of a launched server of protocol version 2 and above on its Connect Back
// connection (hq/launched_server_iface.h says what crosses the wire).
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class ByteStream;
struct ChildRec;
struct HatcherState;

// Told once how a registration ended.
class LaunchedRegistrationDone {
 public:
  virtual void registrationDone(Status status) = 0;

 protected:
  ~LaunchedRegistrationDone() = default;
};

// Registers a version-2 launched server on its Connect Back stream (taken in every case) on
// which the hatcher's opening and hello went out, with the `prereadSize` bytes read from it
// since: the server's opening and welcome whole, and what followed. Opens the remote-call session
// as the caller (reading the welcome, never waiting for it), exports the hatcher's
// LaunchedServerActivity on it and asks SetActivity(server id text, hatcher name, activity)
// without waiting; the connection ends unless SetActivity answered within `timeoutMs` (the
// launch time-out of the child's definition). child->registrationConnection names the
// connection from before SetActivity (the server's activity calls are served on it). `done`
// is told once, on whichever thread the end came (perhaps before this returns), with the child
// to be held meanwhile: HQ_OK when registered (child->serverRef, a LaunchedServerRef over the
// connection, and child->registered set; waking the launcher and the start event are the
// caller's); the connection then ends with the child (its serverRef's release) or at the
// runtime's endConnections. Any failure closes the connection, clears
// child->registrationConnection and leaves the child unregistered: HQ_E_CLOSED when the server
// ended the connection first, HQ_E_TIMEOUT when it did not answer within the bound,
// HQ_E_NOT_SUPPORTED when the session, the interface or SetActivity failed otherwise,
// HQ_E_NOMEM.
void shtcLaunchedRegister(HatcherState* state, ChildRec* child, ByteStream* stream,
                          const uint8_t* preread, uint32_t prereadSize, uint32_t timeoutMs,
                          LaunchedRegistrationDone* done);

}  // namespace hq

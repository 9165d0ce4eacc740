// The registration of a launched server of protocol version 2 and above on its Connect Back
// connection (hq/launched_server_iface.h says what crosses the wire).
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class ByteStream;
struct ChildRec;
struct HatcherState;

// Registers a version-2 launched server on its Connect Back stream (taken in every case) on
// which the hatcher's opening and hello went out, with the `prereadSize` bytes read from it
// since: the server's opening and welcome whole, and what followed. Opens the remote-call session
// as the caller (reading the welcome, never waiting for it), exports the hatcher's
// LaunchedServerActivity on it, calls SetActivity(server id text, hatcher name, activity) with a
// bounded wait (`timeoutMs`, the launch time-out of the child's definition), sets
// child->serverRef (a LaunchedServerRef over the connection) and child->registered.
// child->registrationConnection names the connection from before SetActivity (the server's
// activity calls are served on it) and is cleared again when the registration fails. HQ_OK when
// registered (waking the launcher and the start event are the caller's); the connection then
// ends with the child (its serverRef's release) or at the runtime's endConnections. Any failure
// closes the connection and leaves the child unregistered: HQ_E_CLOSED when the server ended the
// connection first, HQ_E_NOT_SUPPORTED when the session, the interface or SetActivity failed
// otherwise (HQ_E_TIMEOUT when the server did not answer within the bound), HQ_E_NOMEM.
Status shtcLaunchedRegister(HatcherState* state, ChildRec* child, ByteStream* stream,
                            const uint8_t* preread, uint32_t prereadSize, uint32_t timeoutMs);

}  // namespace hq

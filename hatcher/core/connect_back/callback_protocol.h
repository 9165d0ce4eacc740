// The Connect Back protocol: a server the hatcher launched connects back, says which launch it is
// (with the launch's proof), and the hatcher completes that launch: hands it the waiting client,
// wakes whoever waits for the start, registers a version-2 server, or keeps the connection of an
// older one for its client notices.
#pragma once

#include <atomic>
#include <cstdint>

#include "hatcher/core/connect_back/callback_notice.h"
#include "hq/call_ctx.h"
#include "hq/hqruxsam.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

class LaunchedRegistrationDone;
struct ChildRec;
struct HatcherState;
struct MapNode;

// The record attached to a kept Connect Back connection. It names its child by id and key only:
// the child is found (held) in the launched-server table for each use, since it may end at any
// time. The connection's accepted reference is the listener's; the child holds one more
// (child->callbackConnection) until whoever sets child->callbackStatus first lets it go.
struct CallbackRecord {
  ConversationRecord header;  // shtcCallbackClosed, shtcCallbackDataReady, shtcCallbackAbort
  HatcherState* state;
  uint32_t childId;
  uint8_t serverUuid[16];
  ClientNoticeReader reader;  // a notice that came in pieces
  // Set when the child's own end lets go of the connection: the child has left the table, and
  // the record's end must not look there (it may run inside the table's own removal).
  std::atomic<bool> childGone{false};
};

// The handler of the Connect Back protocol. 0: done, or waiting for more bytes; HQ_E_NO_MORE: a
// plain hello with an id this hatcher does not know on a port that carries other protocols;
// anything else: refused.
Status shtcCallbackAccept(ProtocolBinding* binding, ListenerConnection* connection);

// Completes the launch of a child that connected back on connection (called once from accept,
// with the child held). Hands the waiting client over, or wakes the launcher.
Status shtcCallbackReport(ChildRec* child, ListenerConnection* connection);
// The hand-over to the server of the client that waits for it (the report's second half): the
// client's request is forwarded and the server's answer awaited (shtcCallbackAwaitAnswer).
Status shtcCallbackHandOver(ChildRec* child, ListenerConnection* connection, CallCtx* ctx);
// The wait for the server's one-byte answer to the forwarded request holds no thread: a record
// on the Connect Back connection names the child by id and key, and the listener's deadline
// (HQ_LISTENER_READ_TIMEOUT_MS) bounds it. The answer's data report goes on with
// shtcCallbackAnswered; a server that closes, or has not answered by the deadline, has its client
// refused with SHTC_E_CB_REPLY, as a read that failed was. The client stays named by
// child->waitingConnectionId meanwhile, so that the server's end refuses it at once.
Status shtcCallbackAwaitAnswer(ChildRec* child, ListenerConnection* connection);
// The rest of the hand-over once the answer came (received: HQ_OK) or did not (the read's
// failure, HQ_E_TIMEOUT at the deadline): the transfer record, then the launch completed.
Status shtcCallbackAnswered(ChildRec* child, ListenerConnection* connection, Status received,
                            uint8_t answer, CallCtx* ctx);

// Registers a version-2 server on its Connect Back connection: its welcome is awaited on
// readiness (a record on the connection, holding the child, under the listener's answer
// deadline), then the connection leaves the listener for the remote-call runtime, where
// SetActivity is asked without waiting. HQ_OK once the registration goes on so, its end
// (shtcCallbackRegistered) to come; otherwise what shtcCallbackRegistered made of the failure.
Status shtcCallbackRegister(HatcherState* state, CallCtx* ctx, ChildRec* child,
                            ListenerConnection* connection);
// The end of a registration, with the child held: whoever waits for the start (the
// launched-server list) hears of it; once registered the launcher is woken, "Success" recorded
// and ServerStart fired. A server whose client's session was over before its registration
// completed (HQ_E_CLOSED after it took its client) has ended as servers do, having served that
// client: ServerStart, and HQ_OK. Any other failure is answered as it is.
Status shtcCallbackRegistered(HatcherState* state, ChildRec* child, Status status);
// The end of SetActivity for shtcLaunchedRegister, which takes over the child's hold (`held`)
// and lets go of it with shtcCallbackRegistered; null when out of memory.
LaunchedRegistrationDone* shtcCallbackRegistrationDone(HatcherState* state, MapNode* held);

// What a completed start does for an older server: ServerStart, the launcher woken with 0 and
// "Success" recorded, the child's start signal posted.
void shtcCallbackStarted(HatcherState* state, CallCtx* ctx, ChildRec* child);
// Wakes the launcher once (whoever takes the waiter first posts it) with status.
bool shtcCallbackWake(ChildRec* child, Status status);
// Fires ServerStart for the child, once per start, through the class's firer table
// (hatcher/launch/hatcher_event_firers.h); without one ServerStart is not fired.
void shtcCallbackFireStart(HatcherState* state, CallCtx* ctx, ChildRec* child);

// A child id as log lines and client messages show it: -1 when the hatcher masks identities.
int32_t shtcCallbackShownId(const HatcherState* state, uint32_t childId);

// Attaches the record of a kept connection (mode HQ_CONV_MODE_CONNECT_BACK): the child's free
// entry then also lets go of the connection. Bytes that came after the hello are read as notices.
Status shtcCallbackAttach(ChildRec* child, ListenerConnection* connection, const uint8_t* early,
                          uint64_t earlyCount);
// A record's child, held (its key checked); null once it has left the table.
MapNode* shtcCallbackFindChild(HatcherState* state, uint32_t childId,
                               const uint8_t (&serverUuid)[16]);
// Lets go of the child's use of its connection, once, by whoever comes first: the connection is
// closed; true for the one that did. childEnding: the child is being freed.
bool shtcCallbackLetGo(ChildRec* child, Status reason, bool childEnding = false);

// Reads what came of ClientNotice records and acts on each complete one; a status other than 0
// ends the connection.
Status shtcCallbackClientTraffic(ChildRec* child, CallbackRecord* record,
                                 ListenerConnection* connection);
Status shtcCallbackNotices(ChildRec* child, CallbackRecord* record, const uint8_t* bytes,
                           uint64_t count);

// The kept connection's entries.
void shtcCallbackDataReady(ListenerService* listener, ListenerEvent* event);
void shtcCallbackAbort(ListenerService* listener, ListenerEvent* event, StatusSink* sink);
// The record's destroy entry (the connection ended): the server is gone, it leaves the table.
Status shtcCallbackClosed(ConversationRecord* record);

}  // namespace hq

// The record of one operator conversation and the entries the listener and the conversation's
// own steps call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "hatcher/core/operator/operator_protocol.h"
#include "hq/hqruxsam.h"
#include "hq/nls.h"
#include "hq/text.h"

namespace hq {

enum OperatorState : int32_t {
  SHTC_OPER_NEW = 0,       // no line yet
  SHTC_OPER_PASSWORD = 1,  // the next line is the password
  SHTC_OPER_READY = 2,     // lines are commands
};

// Where the conversation stands with its login (operator_login.h).
enum OperatorLoginState : uint8_t {
  SHTC_LOGIN_WAITING = 0,  // counted among the conversations waiting for their password
  SHTC_LOGIN_DONE = 1,     // logged in
  SHTC_LOGIN_ENDED = 2,    // refused, past its grace time, or ended before its password
};

inline constexpr int32_t SHTC_OPER_INPUT_SIZE = 1024;
inline constexpr int32_t SHTC_OPER_OUTPUT_MIN = 1024;

// One received line not yet handled: UTF-16, NUL-terminated.
struct OperatorLine {
  OperatorLine* next;
  char16_t* text;
  uint32_t length;
};

struct OperatorConversation {
  ConversationRecord header;  // tag "nevo", shtcOperatorClosed, shtcOperatorDataReady, shtcOperatorAbort
  ListenerConnection* connection;
  HatcherState* state;
  uint8_t lockHeld;           // 1 while the password check holds the configuration lock
  uint8_t establishedLogged;  // the end is logged too
  uint8_t pendingCr;          // PendingLineEnd
  uint8_t* input;
  int32_t inputCapacity;
  int32_t inputUsed;
  uint8_t* output;            // made at the first write
  int32_t outputCapacity;
  int32_t outputUsed;
  OperatorLine* lineHead;
  OperatorLine* lineTail;
  int32_t phase;              // OperatorState
  int32_t telnetState;        // TelnetState
  const OperatorAdministration* administration;
  Transcoder* utf8;           // the client text when the hosting program has no converters
  // The login guard's part. Its timers run outside the listener's entries: the turn lock keeps
  // them and the entries from running the conversation at once.
  std::mutex turn;
  std::atomic<uint8_t> login{SHTC_LOGIN_WAITING};  // OperatorLoginState
  uint8_t graceArmed;
  uint8_t judgeDeferred;      // a password line waits for its turn at judgeAt; input waits unsplit
  uint8_t judgeArmed;
  uint8_t turnCame;           // the password line at the head is judged now
  int64_t judgeAt;            // on the guard's clock
  uint64_t serial;            // tells the guard's timers which conversation they are for
};

// Handles count new bytes at input + inputUsed. 0 keeps the conversation; any other status ends it.
Status shtcOperatorReceive(OperatorConversation* conversation, int32_t count);
// Runs the lines queued and those waiting in the input, then flushes: after new bytes, and when
// the turn of a password that waited came.
Status shtcOperatorTakeLines(OperatorConversation* conversation);
// Queues one line for the client, sending earlier output first when the buffer is full.
Status shtcOperatorWriteLine(OperatorConversation* conversation, const char16_t* text, uint32_t length);
// Queues one of the conversation's fixed replies.
inline Status shtcOperatorWriteText(OperatorConversation* conversation, const char16_t* text) {
  return shtcOperatorWriteLine(conversation, text, textLength(text));
}
// Sends what is queued, closed by one more CR LF.
Status shtcOperatorFlush(OperatorConversation* conversation);
// Frees a line taken off the queue (its text and node).
void shtcOperatorFreeLine(OperatorConversation* conversation, OperatorLine* line);
// Runs the queued lines by phase until one ends the batch.
Status shtcOperatorRunLines(OperatorConversation* conversation);
// Handles one line of the password phase; *endBatch is set when no further line may run now.
Status shtcOperatorPasswordLine(OperatorConversation* conversation, const OperatorLine* line,
                                bool* endBatch);

Status shtcOperatorClosed(ConversationRecord* record);
void shtcOperatorDataReady(ListenerService* listener, ListenerEvent* event);
void shtcOperatorAbort(ListenerService* listener, ListenerEvent* event, StatusSink* sink);

}  // namespace hq

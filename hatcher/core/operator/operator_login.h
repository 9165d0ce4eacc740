// The login limits of the operator port: a conversation must give its password within the grace
// time; only so many conversations may wait for their password at once, overall and from one
// address; passwords from an address that gave wrong ones are judged at growing intervals, which
// the conversation waits out without holding a thread (a timer resumes it); and repeated
// failures are summarised in the log. A state without a guard (one made without the start) has
// no limits.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

struct HatcherState;
struct OperatorConversation;

inline constexpr uint32_t SHTC_OPER_LOGIN_GRACE_DEFAULT = 60;     // seconds
inline constexpr uint32_t SHTC_OPER_LOGIN_WAITING_DEFAULT = 32;  // conversations

// The start makes the guard (with the state's settings, or the defaults for those left 0). The
// teardown stops its timers before the listener stops serving, so that none runs on a
// conversation afterwards, and frees it once the listener's entries are over.
Status shtcOperatorLoginStart(HatcherState* state);
void shtcOperatorLoginStop(HatcherState* state);
void shtcOperatorLoginFree(HatcherState* state);

// At accept, before the first bytes: false (logged) when the conversation may not wait for its
// password now; it is then refused.
bool shtcOperatorLoginAdmit(OperatorConversation* conversation);
// Once the conversation is attached to its connection, at the end of each of its entries: starts
// the grace timer, and the timer of a password that waits for its turn.
void shtcOperatorLoginArm(OperatorConversation* conversation);
// Before a password line is judged: true when it may be judged now; false when it waits for its
// turn (the conversation is resumed then).
bool shtcOperatorLoginTurn(OperatorConversation* conversation);
// The verdict on a password line. A wrong one answers whether the log names it on its own line;
// a right one answers false when the grace time ran out first (the conversation is ending).
bool shtcOperatorLoginFailed(OperatorConversation* conversation);
bool shtcOperatorLoginPassed(OperatorConversation* conversation);
// At destroy: a conversation still waiting for its password no longer counts.
void shtcOperatorLoginLeave(OperatorConversation* conversation);

}  // namespace hq

// The order of a Bridge conversation's entries, with a recording double of the core: findServer
// sets the entries of each kind of request, and each entry answers as the case says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hq/call_ctx.h"
#include "platform/extensions/hqruxsam/bridge_entries.h"

namespace hq::test {
namespace {

// What an entry does when called.
enum class Does { Nothing, Answer, Refuse, FailAndRefuse, Park };

// Each member has a default, so a case names only what differs: with {} findServer returns HQ_OK
// and sets no further entry. Designated initialisers have to follow the declaration order, and a
// positional one such as {Does::FailAndRefuse} fills find.
struct Script {
  Does find = Does::Nothing, reply = Does::Nothing, obtain = Does::Nothing;
  bool setsReply = false, setsObtain = false, setsAttach = false;
};

// The calls are kept in the order they happen and compared whole, so a missing, extra or misplaced
// call fails the case.
struct Core {
  Script script;
  std::vector<std::string> calls;
};

Core* core = nullptr;  // the running case's double; entries run on the test's thread

// Returned without a call to fail, so an outcome that carries it shows that an entry's return
// value alone is enough to refuse.
constexpr Status kRefusal = 0x803ff14a;

// An entry's result shows in two places, the returned status and the conversation. Answer sets
// replied before it returns HQ_E_NO_MORE, and the cases expect Answered with status 0 from that:
// the code ends the run but is not reported as a refusal. Park leaves the conversation unchanged.
Status act(BridgeConversation* conversation, Does does) {
  switch (does) {
    case Does::Nothing: return HQ_OK;
    case Does::Answer: conversation->replied = 1; return HQ_E_NO_MORE;
    case Does::Refuse: return kRefusal;
    case Does::FailAndRefuse: conversation->fail(conversation, 0x80bfc32d, 0); return 0x80bfc32d;
    case Does::Park: return HQ_E_BRIDGE_PARKED;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return HQ_OK;
}

// The call is recorded before act gives the result, so an entry that answers or refuses still
// shows in calls.
Status reply(BridgeConversation* c, CallCtx* ctx) {
  EXPECT_NE(ctx, nullptr);
  core->calls.push_back("reply");
  return act(c, core->script.reply);
}
Status obtain(BridgeConversation* c, CallCtx* ctx) {
  EXPECT_NE(ctx, nullptr);
  core->calls.push_back("obtain");
  return act(c, core->script.obtain);
}
// It has no result to give, so the cases that reach it expect Waiting.
void attach(BridgeConversation*) { core->calls.push_back("attach"); }
// The entries are set before the result is given, because what runs next depends on which of them
// are set. One the script leaves out keeps the value the conversation was constructed with.
Status recordedFindServer(BridgeConversation* c, StatusSink*) {
  core->calls.push_back("find");
  if (core->script.setsReply) c->reply = reply;
  if (core->script.setsObtain) c->obtainServer = obtain;
  if (core->script.setsAttach) c->clientAttach = attach;
  return act(c, core->script.find);
}

// The first failure stays: after 0x80bfc304, a second call with 0x80bfc32d changes nothing.
uint8_t recordFail(BridgeConversation* self, Status status, uint32_t) {
  if (!self->finalStatus) self->finalStatus = status;
  return 0;
}

// Hands out a pointer to its own ctx, so it has to outlive the run. The status is written only
// together with a null return.
struct Contexts final : BridgeContextSource {
  CallCtx* context(Status* status) override {
    if (!available) *status = HQ_E_RUX_SESSION_UNAVAILABLE;
    return available ? &ctx : nullptr;
  }
  bool available = true;
  CallCtx ctx;
};

// The two flags stand last and have defaults, so a row that needs neither leaves them out.
struct OrderCase {
  const char* name;
  Script script;
  std::vector<std::string> calls;
  BridgeOutcome::Kind kind;
  Status status;
  bool refusedByHandler = false;
  bool noContext = false;
};

class BridgeEntriesTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(BridgeEntriesTest, CallsTheEntriesInOrder) {
  const OrderCase& c = GetParam();
  Core double_{c.script, {}};
  core = &double_;
  BridgeConversation conversation;
  conversation.fail = recordFail;
  conversation.findServer = recordedFindServer;
  // Fails the conversation before the run: findServer is set, yet the case expects no call and the
  // status given here.
  if (c.refusedByHandler) conversation.fail(&conversation, 0x80bfc304, 0);
  Contexts contexts;
  contexts.available = !c.noContext;
  BridgeOutcome outcome = runBridgeEntries(conversation, nullptr, contexts);
  EXPECT_EQ(double_.calls, c.calls);
  EXPECT_EQ(outcome.kind, c.kind);
  EXPECT_EQ(outcome.status, c.status);
  // The double ends with this scope, so the pointer to it is dropped as well.
  core = nullptr;
}

using K = BridgeOutcome::Kind;
// With all three entries set and each returning HQ_OK, the calls are find, reply, obtain, attach
// and the outcome is Waiting. If reply answers instead, the run stops after find and reply, and
// obtain and attach stay out of calls. Without a context findServer still runs, but obtain does
// not, and the outcome carries the status the context source wrote.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeEntriesTest,
    ::testing::Values(
        OrderCase{"RefusedByTheHandler", {}, {}, K::Refused, 0x80bfc304, true},
        OrderCase{"FindServerFails", {Does::FailAndRefuse}, {"find"}, K::Refused, 0x80bfc32d},
        OrderCase{"FindServerRefusesWithoutFail", {Does::Refuse}, {"find"}, K::Refused, kRefusal},
        OrderCase{"FindServerSetsNothing", {}, {"find"}, K::Unanswered, 0},
        OrderCase{"OldClientLaunched", {.setsObtain = true}, {"find", "obtain"}, K::Waiting, 0},
        OrderCase{"OldClusterClientKeptHere",
                  {.setsReply = true, .setsObtain = true, .setsAttach = true},
                  {"find", "reply", "obtain", "attach"}, K::Waiting, 0},
        OrderCase{"OldClusterClientSentElsewhere",
                  {.reply = Does::Answer, .setsReply = true, .setsObtain = true, .setsAttach = true},
                  {"find", "reply"}, K::Answered, 0},
        OrderCase{"OldClusterClientRefusedByReply",
                  {.reply = Does::FailAndRefuse, .setsReply = true, .setsObtain = true, .setsAttach = true},
                  {"find", "reply"}, K::Refused, 0x80bfc32d},
        OrderCase{"OldClusterLaunchFails",
                  {.obtain = Does::FailAndRefuse, .setsReply = true, .setsObtain = true, .setsAttach = true},
                  {"find", "reply", "obtain"}, K::Refused, 0x80bfc32d},
        OrderCase{"NewClusterClientRedirected", {.obtain = Does::Answer, .setsObtain = true},
                  {"find", "obtain"}, K::Answered, 0},
        OrderCase{"NewClusterClientParked", {.obtain = Does::Park, .setsObtain = true, .setsAttach = true},
                  {"find", "obtain"}, K::Parked, 0},
        OrderCase{"ReconnectReplyAlone", {.reply = Does::Answer, .setsReply = true},
                  {"find", "reply"}, K::Answered, 0},
        OrderCase{"ReconnectReplyRefuses", {.reply = Does::Refuse, .setsReply = true},
                  {"find", "reply"}, K::Refused, kRefusal},
        OrderCase{"NoContextForTheEntries", {.setsObtain = true}, {"find"}, K::Refused,
                  HQ_E_RUX_SESSION_UNAVAILABLE, false, true}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// A parked conversation's later runs: obtainServer alone again, as often as it parks, then what
// follows it; a fail given while it was parked refuses without an entry.
TEST(BridgeResumeTest, RunsObtainServerAgainAndGoesOnFromThere) {
  struct ResumeCase {
    const char* name;
    Does obtain;
    bool failedMeanwhile;
    std::vector<std::string> calls;
    BridgeOutcome::Kind kind;
    Status status;
  };
  // FailedWhileParked scripts Park, but its empty call list shows that obtain is not reached.
  const ResumeCase cases[] = {
      {"ParksAgain", Does::Park, false, {"obtain"}, K::Parked, 0},
      {"ServerObtained", Does::Nothing, false, {"obtain", "attach"}, K::Waiting, 0},
      {"Redirected", Does::Answer, false, {"obtain"}, K::Answered, 0},
      {"RefusedAtItsTimeOut", Does::FailAndRefuse, false, {"obtain"}, K::Refused, 0x80bfc32d},
      {"FailedWhileParked", Does::Park, true, {}, K::Refused, 0x80bfc304},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Core double_{{.obtain = c.obtain}, {}};
    core = &double_;
    BridgeConversation conversation;
    conversation.fail = recordFail;
    // Set by hand because a resumed run does not call findServer, which sets them in a first run;
    // "find" is therefore in none of the expected lists.
    conversation.obtainServer = obtain;
    conversation.clientAttach = attach;
    if (c.failedMeanwhile) conversation.fail(&conversation, 0x80bfc304, 0);
    Contexts contexts;
    BridgeOutcome outcome = resumeBridgeEntries(conversation, contexts);
    EXPECT_EQ(double_.calls, c.calls);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.status, c.status);
    core = nullptr;
  }
}

}  // namespace
}  // namespace hq::test

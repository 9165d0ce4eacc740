// The poll routine over a played queue: sessions by minimum, depth and Threshold, the stop
// messages and the end of the sessions, and the path each outcome of each MQ call takes.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "algorithms/queueprovider/mq_poll_queue.h"
#include "algorithms/queueprovider/tests/poll_fixture.h"
#include "hatcher/config/logical_server_def.h"

namespace hq::testing {
namespace {

// The prefix has 11 characters and the id 36, 47 in all. The id has to be the one SetUp()
// publishes.
const std::string kStopBody = "OBJMQ_STOP:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

using Calls = std::vector<std::string>;

// The two launches come from the minimum alone: they are already there at the first inquiry, whose
// depth of 0 adds none and asks for the stop.
TEST_F(PollTest, MinimumTwoWithoutMaximumStartsTwoSessionsBeforeTheFirstPoll) {
  settings->maximumSessions = 0;
  queue.depths = {{0, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.sessionsAtInquiry, (std::vector<int64_t>{2}));
  EXPECT_EQ(queue.launchesAtInquiry, (std::vector<size_t>{2}));
  EXPECT_EQ(instance->started.load(), 1);
  EXPECT_EQ(instance->processCount.get(), 2);
  EXPECT_EQ(logged(LB_MSG_MQ_SESSION_STARTED),
            (std::vector<Logged>{{LOG_DEBUG, u" Orders 1 2 0"}, {LOG_DEBUG, u" Orders 2 2 0"}}));
  EXPECT_EQ(queue.qmgr, "QM1");
  EXPECT_EQ(queue.queue, "WORK.IN");
  // Output 0x10, inquire 0x20, set 0x40 and set-all-context 0x800 add up to 0x870.
  EXPECT_EQ(queue.openOptions, 0x870);
  EXPECT_FALSE(queue.clientChannel);
}

// launches is the total seen at the second inquiry, including the two sessions started for the
// minimum.
struct DepthRow {
  MQLONG depth;
  size_t launches;
};

class DepthTest : public PollTest, public ::testing::WithParamInterface<DepthRow> {};

// Two sessions at Threshold 10 take 2 * 10 = 20 messages. A depth of 20 starts nothing, while 21
// and 25 both start just one more session, however far the depth lies beyond.
TEST_P(DepthTest, WithThresholdTenTwoSessionsTakeTwentyAndAThirdStartsBeyond) {
  const DepthRow& row = GetParam();
  // Two answers are needed: the launch caused by the row's depth can be seen only at the following
  // inquiry, which then stops the poll.
  queue.depths = {{row.depth, {}, false}, {0, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.launchesAtInquiry, (std::vector<size_t>{2, row.launches}));
  std::u16string depth;
  for (char c : std::to_string(row.depth)) depth += char16_t(c);
  // The first depth message belongs to the row's depth. It ends with the threshold, 10, and the 20
  // messages that the two sessions take.
  EXPECT_EQ(logged(LB_MSG_MQ_DEPTH).front(), (Logged{LOG_DEBUG, u" QM1 WORK.IN " + depth + u" 10 20"}));
}

// The rows lie at the limit of 20, just above it and well above it.
INSTANTIATE_TEST_SUITE_P(Depths, DepthTest,
                         ::testing::Values(DepthRow{25, 3}, DepthRow{20, 2}, DepthRow{21, 3}));

// Counted as 1, the threshold lets one session take 1 * 1 message. A depth of 1 therefore starts
// nothing, a depth of 2 starts the second session, and that launch shows at the third inquiry.
TEST_F(PollTest, ThresholdZeroCountsAsOneSoTheSessionsNeverOutnumberTheMessages) {
  settings->threshold = 0;
  settings->minimumSessions = 1;
  queue.depths = {{1, {}, false}, {2, {}, false}, {0, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.launchesAtInquiry, (std::vector<size_t>{1, 1, 2}));
}

// The counterpart of the test above: the same first depth of 1, which starts nothing there, does
// start a session once a maximum is set.
TEST_F(PollTest, WithAMaximumThresholdZeroStartsSessionsUpToItWhileAnyMessageWaits) {
  settings->threshold = 0;
  settings->minimumSessions = 1;
  settings->maximumSessions = 3;
  queue.depths = {{1, {}, false}, {1, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  // One session takes nothing at Threshold 0: one message waiting starts a second.
  EXPECT_EQ(queue.launchesAtInquiry, (std::vector<size_t>{1, 2}));
}

// Read as a limit, -1 would leave no room for any session; the three seen at the first inquiry are
// the full minimum.
TEST_F(PollTest, ANegativeMaximumIsNoMaximum) {
  settings->maximumSessions = -1;
  settings->minimumSessions = 3;
  queue.depths = {{0, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.sessionsAtInquiry, (std::vector<int64_t>{3}));
}

// The minimum is 2, yet the first inquiry sees a single launch: a refused start ends that round
// instead of being repeated at once. Nor does a refused start count as a session, hence the 0 at
// both inquiries.
TEST_F(PollTest, AFailedStartDoesNotEndPollingAndTheNextPollStartsTheSessions) {
  callbacks.launchResult = HQ_E_NOMEM;
  queue.depths = {{0, {}, false}, {0, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  // Each poll tried one start again (below the minimum), and polling went on.
  EXPECT_EQ(queue.launchesAtInquiry, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(queue.sessionsAtInquiry, (std::vector<int64_t>{0, 0}));
}

// A depth of 50 is well beyond the 20 that two sessions take, so the maximum alone holds back a
// third launch. The second MQINQ shows that polling does not pause at the maximum.
TEST_F(PollTest, AtTheMaximumTheDepthIsStillAskedButNoSessionStarted) {
  settings->maximumSessions = 2;
  queue.depths = {{50, {}, false}, {50, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.calls, (Calls{"MQCONNX", "MQOPEN", "MQINQ", "MQINQ", "MQPUT", "MQPUT", "MQCLOSE", "MQDISC"}));
  EXPECT_EQ(queue.launchesAtInquiry, (std::vector<size_t>{2, 2}));
  EXPECT_EQ(logged(LB_MSG_MQ_DEPTH).size(), 2u);
}

// The inquiry made at the maximum is what finds the broken connection. Of the three MQCONNX the
// first succeeds, the second is refused, and the third finds connxAnswers empty and gets the
// default OK.
TEST_F(PollTest, AtTheMaximumABrokerGoneIsFoundAndConnectedAgainBeforeTheStop) {
  settings->maximumSessions = 2;
  settings->pollingKillTimeoutMs = 0;
  // The outage itself leads to an MQDISC. Left at true, the fake would set the session count to 0
  // there, and no sessions would remain to be kept and stopped later.
  queue.sessionsEndAtDisconnect = false;
  queue.depths = {{0, {MQCC_FAILED, MQRC_CONNECTION_BROKEN}, false}, {0, {}, true}};
  queue.connxAnswers = {{}, {MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.calls, (Calls{"MQCONNX", "MQOPEN", "MQINQ", "MQCLOSE", "MQDISC", "MQCONNX", "MQCONNX", "MQOPEN",
                                "MQINQ", "MQPUT", "MQPUT", "MQCLOSE", "MQDISC"}));
  EXPECT_EQ(queue.launchesAtInquiry, (std::vector<size_t>{2, 2}));
  // Read at the start of each MQCONNX: nothing is recorded before the first, and the failed
  // inquiry shows at both later ones. Success is there only after the poll.
  EXPECT_EQ(queue.accessAtConnx, (std::vector<std::u16string>{u"", u"Failed", u"Failed"}));
  EXPECT_EQ(std::u16string(cluster->definition->lastAccessStatus), u"Success");
  EXPECT_EQ(queue.puts.size(), 2u);
}

// Two sessions are running when the stop comes, so the same message is put twice, before the queue
// is closed and the connection ended.
TEST_F(PollTest, StopPutsOneMessagePerSessionWithTheConfigurationsSessionId) {
  settings->pollingKillTimeoutMs = 30000;
  queue.depths = {{0, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.calls, (Calls{"MQCONNX", "MQOPEN", "MQINQ", "MQPUT", "MQPUT", "MQCLOSE", "MQDISC"}));
  ASSERT_EQ(queue.puts.size(), 2u);
  for (const StopPut& put : queue.puts) {
    EXPECT_EQ(put.body, kStopBody);
    EXPECT_EQ(put.body.size(), 47u);
    EXPECT_EQ(put.md.MsgType, 999999998);
    EXPECT_EQ(put.md.Priority, 9);
    // 30000 / 100 + 10 = 310 tenths of a second.
    EXPECT_EQ(put.md.Expiry, 310);
    EXPECT_EQ(put.pmo.Options, MQPMO_DEFAULT_CONTEXT);
  }
  EXPECT_EQ(logged(LB_MSG_MQ_STOP_REQUESTED).size(), 1u);
  EXPECT_EQ(logged(LB_MSG_MQ_STOP_1E).size(), 2u);
  // Every process instance still listed is shut down.
  EXPECT_EQ(callbacks.stops.size(), 2u);
}

// The body of a stop message is made from the session id, so without one no MQPUT is made. The
// sessions still end, through the two stops that the callbacks record.
TEST_F(PollTest, WithoutTheSessionIdNothingIsPutButTheQueueIsClosedAndTheSessionsShutDown) {
  kernel.hqNamedValueRemove(u"SRVHATCH.INSTANCE", 17);
  // Tells TearDown() that the value is gone already.
  published = false;
  queue.depths = {{0, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.calls, (Calls{"MQCONNX", "MQOPEN", "MQINQ", "MQCLOSE", "MQDISC"}));
  EXPECT_EQ(logged(HQ_E_VALUE_NOT_FOUND), (std::vector<Logged>{{LOG_ERROR, u""}}));
  EXPECT_EQ(logged(LB_MSG_MQ_INSTANCE_UNKNOWN), (std::vector<Logged>{{LOG_ERROR, u" Orders WORK.IN QM1"}}));
  EXPECT_EQ(callbacks.stops.size(), 2u);
}

// The session count stays up after MQDISC, so the stop has to go through its kill wait of 1 ms
// before the shutdown.
TEST_F(PollTest, SessionsLeftAfterTheStopAreWaitedForWithinTheKillWaitThenShutDown) {
  settings->pollingKillTimeoutMs = 1;
  queue.sessionsEndAtDisconnect = false;
  queue.depths = {{0, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  std::vector<Logged> waits = logged(LB_MSG_MQ_27);
  // How often the wait is logged depends on timing, so the test asks for at least one entry and
  // checks the first.
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.front(), (Logged{LOG_INFO, u" Orders 1"}));
  EXPECT_EQ(callbacks.stops.size(), 2u);
}

// A host is given but no channel, which alone would leave the channel definition unused; the true
// passed to runPoll() is what brings it in.
TEST_F(PollTest, TheClientProviderConnectsThroughTheChannelDefinition) {
  // The settings keep only the pointer, so this string has to live until runPoll() has returned.
  std::u16string host = u"mq.example.org";
  settings->hostName = host.data();
  queue.depths = {{0, {}, true}};
  EXPECT_EQ(runPoll(true), HQ_OK);
  ASSERT_TRUE(queue.clientChannel);
  EXPECT_EQ(std::string(queue.cd.ConnectionName), "mq.example.org");
  // QMgrName is a fixed field of 48 bytes, so only the three that matter are compared.
  EXPECT_EQ(std::string(queue.cd.QMgrName, 3), "QM1");
}

// One outcome of one call: what it logs (message, level and arguments) and the calls it leads to.
struct Outcome {
  // Also the source of the test's name, so it has to stay unique among the rows even without its
  // spaces.
  const char* what;
  // A pointer to member lets one test body set the answer of whichever call the row names.
  MqAnswer FakeQueue::*call;  // null: the inquiry
  MQLONG compCode;
  MQLONG reason;
  uint32_t msgId;  // 0: nothing logged for it
  struct {
    uint32_t level;
    std::u16string args;
  } logged;
  Calls calls;
  Status result;
};

class OutcomeTest : public PollTest, public ::testing::WithParamInterface<Outcome> {};

// The course of a run with two sessions that ends after its first inquiry: one MQPUT for each
// session, then the closing calls.
const Calls kAll{"MQCONNX", "MQOPEN", "MQINQ", "MQPUT", "MQPUT", "MQCLOSE", "MQDISC"};
// Failures of MQCONNX, MQOPEN and MQINQ end the poll with LB_E_MQ_POLL_ENDED, while MQPUT, MQCLOSE
// and MQDISC leave the result HQ_OK. The first three use reasons other than the two mqBrokerAway()
// knows, since those would be waited for. 2009 is one of these two, but here it comes with a
// warning or from MQDISC, where it is not tested.
const Outcome kOutcomes[] = {
    {"MQCONNX already connected", &FakeQueue::connx, MQCC_WARNING, 2002, 0, {}, kAll, HQ_OK},
    {"MQCONNX warning", &FakeQueue::connx, MQCC_WARNING, 2009, LB_MSG_MQ_CALL_FAILED,
     {LOG_WARN, u" MQCONNX QM1 1 2009"}, kAll, HQ_OK},
    {"MQCONNX failure", &FakeQueue::connx, MQCC_FAILED, 2058, LB_E_MQ_NAME_0F,
     {LOG_ERROR, u" Orders QM1 2 2058"}, {"MQCONNX"}, LB_E_MQ_POLL_ENDED},
    {"MQOPEN warning", &FakeQueue::open, MQCC_WARNING, 2035, LB_MSG_MQ_CALL_FAILED,
     {LOG_WARN, u" MQOPEN WORK.IN 1 2035"}, kAll, HQ_OK},
    {"MQOPEN failure", &FakeQueue::open, MQCC_FAILED, 2085, LB_E_MQ_NAME_10, {LOG_ERROR, u""},
     {"MQCONNX", "MQOPEN", "MQDISC"}, LB_E_MQ_POLL_ENDED},
    {"MQINQ failure", nullptr, MQCC_FAILED, 2085, LB_MSG_MQ_CALL_ERROR,
     {LOG_ERROR, u" MQINQ MQIA_CURRENT_Q_DEPTH"}, kAll, LB_E_MQ_POLL_ENDED},
    {"MQPUT failure", &FakeQueue::put, MQCC_FAILED, 2053, LB_MSG_MQ_CALL_ERROR,
     {LOG_ERROR, u" MQPUT STOP MESSAGE"}, kAll, HQ_OK},
    {"MQPUT warning", &FakeQueue::put, MQCC_WARNING, 2049, 0, {}, kAll, HQ_OK},
    {"MQCLOSE warning", &FakeQueue::close, MQCC_WARNING, 2019, LB_MSG_MQ_CALL_FAILED,
     {LOG_WARN, u" MQCLOSE WORK.IN 1 2019"}, kAll, HQ_OK},
    {"MQCLOSE failure", &FakeQueue::close, MQCC_FAILED, 2019, LB_E_MQ_NAME_11, {LOG_ERROR, u""}, kAll, HQ_OK},
    {"MQDISC warning", &FakeQueue::disc, MQCC_WARNING, 2018, LB_MSG_MQ_CALL_FAILED,
     {LOG_WARN, u" MQDISC QM1 1 2018"}, kAll, HQ_OK},
    {"MQDISC failure", &FakeQueue::disc, MQCC_FAILED, 2009, LB_E_MQ_NAME_12, {LOG_ERROR, u""}, kAll, HQ_OK},
};

TEST_P(OutcomeTest, EachOutcomeOfEachCallLogsItsIdAndTakesItsPath) {
  const Outcome& row = GetParam();
  if (row.call) {
    queue.*row.call = {row.compCode, row.reason};
    queue.depths = {{0, {}, true}};
  } else {
    // The inquiry has no member to set, so its codes travel in the depth answer. No stop is asked
    // for: a failure has to end the polling by itself.
    queue.depths = {{0, {row.compCode, row.reason}, false}};
  }
  EXPECT_EQ(runPoll(), row.result);
  EXPECT_EQ(queue.calls, row.calls);
  if (row.msgId) {
    std::vector<Logged> got = logged(row.msgId);
    EXPECT_FALSE(got.empty());
    // A call's answer holds each time it is made, so a failing MQPUT can be logged once per
    // session; every entry has to match.
    for (const Logged& each : got) EXPECT_EQ(each, (Logged{row.logged.level, row.logged.args}));
    // Beside it, the codes with the MQ layer's words for them.
    std::string detail = "completion code " + std::to_string(row.compCode) + ", reason " +
                         std::to_string(row.reason) + " (as the test asked).";
    // The detail line is written as plain text and not under a message id, so it is looked for by
    // its words among the records of the same level.
    bool found = false;
    for (const LogRecord& record : algorithmLogger.records)
      found = found || (record.level == row.logged.level &&
                        std::string(record.text.begin(), record.text.end()).find(detail) != std::string::npos);
    EXPECT_TRUE(found) << detail;
  } else {
    // For the rows with msgId 0, which are the second connection of a thread and the warned put:
    // neither general message may appear.
    EXPECT_TRUE(logged(LB_MSG_MQ_CALL_FAILED).empty());
    EXPECT_TRUE(logged(LB_MSG_MQ_CALL_ERROR).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, OutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<Outcome>& info) {
                           std::string name;
                           // A gtest name may not contain spaces, so only letters and digits are
                           // kept: "MQPUT failure" becomes MQPUTfailure. The cast is needed
                           // because isalnum is undefined for a negative char.
                           for (const char* c = info.param.what; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// A warning makes inquireDepth() return 0, so the launches stay at 2 at the second inquiry. The 25
// answered there is beyond the 20 that two sessions take, and the third launch shows at the last
// inquiry.
TEST_F(PollTest, AWarnedInquiryDoesNotEndPolling) {
  queue.depths = {{0, {MQCC_WARNING, 2009}, false}, {25, {}, false}, {0, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(logged(LB_MSG_MQ_CALL_FAILED), (std::vector<Logged>{{LOG_WARN, u" MQINQ MQIA_CURRENT_Q_DEPTH 1 2009"}}));
  // The warned answer decided nothing; the next one started a third session.
  EXPECT_EQ(queue.launchesAtInquiry, (std::vector<size_t>{2, 2, 3}));
}

// Takes every record of a level, plain text lines included, where logged() picks out a single
// message id.
std::vector<LogRecord> recordsAt(const RecordingLogger& logger, uint32_t level) {
  std::vector<LogRecord> found;
  for (const LogRecord& record : logger.records)
    if (record.level == level) found.push_back(record);
  return found;
}

// Of the four MQCONNX the first opens, two are refused and the last gets the default OK. The
// inquiries answer 0, broken and 25, and the fourth, past the list, asks for the stop. By then the
// 25 has started a third session, hence three MQPUT.
TEST_F(PollTest, ABrokerThatGoesAwayIsWaitedForWithItsSessionsKeptAndPolledAgainOnceBack) {
  settings->pollingKillTimeoutMs = 0;
  queue.sessionsEndAtDisconnect = false;
  queue.depths = {{0, {}, false}, {0, {MQCC_FAILED, MQRC_CONNECTION_BROKEN}, false}, {25, {}, false}};
  queue.connxAnswers = {{}, {MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE}, {MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.calls, (Calls{"MQCONNX", "MQOPEN", "MQINQ", "MQINQ", "MQCLOSE", "MQDISC", "MQCONNX", "MQCONNX",
                                "MQCONNX", "MQOPEN", "MQINQ", "MQINQ", "MQPUT", "MQPUT", "MQPUT", "MQCLOSE",
                                "MQDISC"}));
  // Nothing was stopped while it was away, and the depth that waited meanwhile started a third.
  EXPECT_EQ(queue.sessionsAtInquiry, (std::vector<int64_t>{2, 2, 2, 3}));
  EXPECT_EQ(queue.stopsAtInquiry, (std::vector<size_t>{0, 0, 0, 0}));
  // Away, the queue read as not open and the last access as failed; back, as a success.
  EXPECT_EQ(queue.startedAtConnx, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(queue.accessAtConnx, (std::vector<std::u16string>{u"", u"Failed", u"Failed", u"Failed"}));
  EXPECT_EQ(std::u16string(cluster->definition->lastAccessStatus), u"Success");
  // The inquiry's failure is the one ERROR (its message and its codes); the return one INFO.
  EXPECT_EQ(recordsAt(algorithmLogger, LOG_ERROR).size(), 2u);
  EXPECT_EQ(logged(LB_MSG_MQ_CALL_ERROR).size(), 1u);
  ASSERT_EQ(recordsAt(algorithmLogger, LOG_INFO).size(), 1u);
  std::u16string back = recordsAt(algorithmLogger, LOG_INFO).front().text;
  EXPECT_NE(back.find(u"answers again; polling goes on with 2 sessions"), std::u16string::npos);
}

// A broker missing from the very first connect is no failure of the poll, which still ends with
// HQ_OK. The name message appears once, for the refused try; the second MQCONNX gets the default
// OK.
TEST_F(PollTest, ABrokerAwayAtTheStartIsWaitedFor) {
  queue.connxAnswers = {{MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE}};
  queue.depths = {{0, {}, true}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.calls, (Calls{"MQCONNX", "MQCONNX", "MQOPEN", "MQINQ", "MQPUT", "MQPUT", "MQCLOSE", "MQDISC"}));
  EXPECT_EQ(logged(LB_E_MQ_NAME_0F).size(), 1u);
}

TEST_F(PollTest, AStopWhileTheBrokerIsAwayTriesItOnceMorePutsNothingAndShutsTheSessionsDown) {
  settings->pollingKillTimeoutMs = 0;
  queue.sessionsEndAtDisconnect = false;
  queue.depths = {{0, {MQCC_FAILED, MQRC_CONNECTION_BROKEN}, false}};
  // The other way round from the tests above: a single queued OK lets the first connect through,
  // and the default set next refuses all later ones.
  queue.connxAnswers = {{}};
  queue.connx = {MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE};
  // The third MQCONNX raises the stop, so the fourth in the list is the last try made for the stop
  // itself.
  queue.stopAtConnx = 3;
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.calls, (Calls{"MQCONNX", "MQOPEN", "MQINQ", "MQCLOSE", "MQDISC", "MQCONNX", "MQCONNX", "MQCONNX"}));
  EXPECT_TRUE(queue.puts.empty());
  // With no connection to put stop messages on, the shutdown through the callbacks is what ends
  // the two sessions.
  EXPECT_EQ(callbacks.stops.size(), 2u);
  EXPECT_EQ(logged(LB_MSG_MQ_STOP_REQUESTED).size(), 1u);
}

TEST_F(PollTest, AStopAfterTheBrokerCameBackConnectsAgainAndPutsTheMessages) {
  settings->pollingKillTimeoutMs = 0;
  queue.sessionsEndAtDisconnect = false;
  queue.depths = {{0, {MQCC_FAILED, MQRC_CONNECTION_BROKEN}, false}};
  queue.connxAnswers = {{}, {MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE}};
  // The second MQCONNX is refused and raises the stop as well. The third gets the default OK, and
  // that no MQINQ follows its MQOPEN shows that it was made for the stop and not for another poll.
  queue.stopAtConnx = 2;
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.calls, (Calls{"MQCONNX", "MQOPEN", "MQINQ", "MQCLOSE", "MQDISC", "MQCONNX", "MQCONNX", "MQOPEN",
                                "MQPUT", "MQPUT", "MQCLOSE", "MQDISC"}));
  EXPECT_EQ(std::u16string(cluster->definition->lastAccessStatus), u"Success");
}

// The first MQPUT finds the connection broken, so it is closed and made anew, and that message is
// put again. Two messages thus take three MQPUT, the last two of which succeed.
TEST_F(PollTest, AStopWhoseConnectionBrokeSinceTheLastLookConnectsAgainOnceAndPutsEveryMessage) {
  settings->pollingKillTimeoutMs = 0;
  queue.sessionsEndAtDisconnect = false;
  queue.depths = {{0, {}, true}};
  queue.putAnswers = {{MQCC_FAILED, MQRC_CONNECTION_BROKEN}};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.calls, (Calls{"MQCONNX", "MQOPEN", "MQINQ", "MQPUT", "MQCLOSE", "MQDISC", "MQCONNX", "MQOPEN",
                                "MQPUT", "MQPUT", "MQCLOSE", "MQDISC"}));
  // The broken put is a warning, mended; nothing failed.
  EXPECT_TRUE(logged(LB_MSG_MQ_CALL_ERROR).empty());
  EXPECT_EQ(logged(LB_MSG_MQ_STOP_1E).size(), 2u);
}

// Here each put breaks. The first leads to the one new connection; its repeat and the put for the
// second session then fail without another. Those two are the errors counted below, the first put
// not being among them.
TEST_F(PollTest, AStopConnectsAgainOnlyOnceWhenPutsKeepBreaking) {
  settings->pollingKillTimeoutMs = 0;
  queue.sessionsEndAtDisconnect = false;
  queue.depths = {{0, {}, true}};
  queue.put = {MQCC_FAILED, MQRC_CONNECTION_BROKEN};
  EXPECT_EQ(runPoll(), HQ_OK);
  EXPECT_EQ(queue.calls, (Calls{"MQCONNX", "MQOPEN", "MQINQ", "MQPUT", "MQCLOSE", "MQDISC", "MQCONNX", "MQOPEN",
                                "MQPUT", "MQPUT", "MQCLOSE", "MQDISC"}));
  EXPECT_EQ(logged(LB_MSG_MQ_CALL_ERROR).size(), 2u);
}

// From a polling timeout of 2000 the pauses run 2000, 4000 and then 5000, where doubling would
// give 8000. A polling timeout of 30000 is cut to 5000 from the first pause on, and one of 1000 is
// taken as it is.
TEST(MqReconnectPause, StartsAtPollingTimeoutAndDoublesToAFewSecondsAtMost) {
  struct Row {
    int64_t previous, pollMs, next;
  };
  for (const Row& row : {Row{0, 2000, 2000}, Row{2000, 2000, 4000}, Row{4000, 2000, 5000}, Row{5000, 2000, 5000},
                         Row{0, 30000, 5000}, Row{5000, 30000, 5000}, Row{0, 1000, 1000}})
    EXPECT_EQ(mqReconnectPauseMs(row.previous, row.pollMs), row.next) << row.previous << " " << row.pollMs;
}

// Both texts name 5000 ms although the polling timeout is 30000, which shows the bound at work.
// The pauses are not sat out, because each played MQCONNX posts the wake event.
TEST_F(PollTest, ABrokerAwayLongerThanTheBoundIsTriedAgainEveryFewSeconds) {
  settings->pollingTimeoutMs = 30000;
  queue.depths = {{0, {MQCC_FAILED, MQRC_CONNECTION_BROKEN}, false}, {0, {}, true}};
  queue.connxAnswers = {{}, {MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE}, {MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE}};
  EXPECT_EQ(runPoll(), HQ_OK);
  std::string texts;
  // Joined into one string, so that a check that fails can print everything that was logged.
  for (const LogRecord& record : algorithmLogger.records) texts += std::string(record.text.begin(), record.text.end()) + "\n";
  EXPECT_NE(texts.find("is tried again from 5000 ms on."), std::string::npos) << texts;
  EXPECT_NE(texts.find("QM1 is tried again in 5000 ms."), std::string::npos) << texts;
}

}  // namespace
}  // namespace hq::testing

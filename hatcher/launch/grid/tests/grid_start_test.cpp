// The grid start and the grid child's entries, through the launch driver with the grid double:
// each way a start fails and what it leaves behind, the log lines of a submitted and an ended
// job (masked, with and without a second identity), which host wins when the job callback and
// the server's own report both tell one, and the stop of a running job.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <thread>

#include "hatcher/config/pool_record.h"
#include "hatcher/launch/launch_time_out.h"
#include "hatcher/launch/grid/tests/grid_fixture.h"

namespace hq::testing {
namespace {

// Records written by several threads (the start, the double's callback thread, the worker), each
// message as "#<id> " and its catalogue text with its arguments.
class SharedLogger final : public Logger {
 public:
  SharedLogger() { ownLevel = LOG_ALL; }
  const char16_t* hqLogFormatMsgV(uint32_t msgId, va_list args) override {
    thread_local std::u16string text;
    text = id(msgId) + catalogueText(msgId, args);
    return text.c_str();
  }
  bool hqLogIsEnabled(uint32_t level) override { return level >= ownLevel; }
  const char16_t* hqLogFormatV(uint32_t, const char16_t* fmt, uint32_t fmtLen, va_list args) override {
    thread_local char16_t buffer[1024];
    uint64_t length = 0;
    if (wideFormatV(fmt, fmtLen, buffer, std::size(buffer) - 1, &length, args) != HQ_OK) return nullptr;
    buffer[length] = 0;
    return buffer;
  }
  void hqLogWrite(uint32_t level, uint32_t flags, uint64_t, uint64_t, const char*, const char*,
                  uint32_t, const char16_t* fmtText, const char16_t* msgText) override {
    std::lock_guard lock(mutex_);
    records_.push_back({level, flags, "", msgText ? msgText : fmtText});
  }
  const char* name() const override { return "grid"; }

  // Records of that level whose text holds part.
  std::vector<LogRecord> find(uint32_t level, const std::u16string& part) const {
    std::lock_guard lock(mutex_);
    std::vector<LogRecord> out;
    for (const LogRecord& r : records_)
      if (r.level == level && r.text.find(part) != std::u16string::npos) out.push_back(r);
    return out;
  }
  static std::u16string number(uint64_t n) {
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  }
  static std::u16string id(uint32_t msgId) { return u"#" + number(msgId) + u" "; }
  // The text with "{job}" and "{child}" filled in.
  static std::u16string fill(std::u16string text, uint64_t job, uint64_t child) {
    for (auto [mark, value] : {std::pair{std::u16string(u"{job}"), job}, std::pair{std::u16string(u"{child}"), child}})
      for (size_t at; (at = text.find(mark)) != std::u16string::npos;) text.replace(at, mark.size(), number(value));
    return text;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

class GridStart : public GridFixture {
 protected:
  void SetUp() override {
    GridFixture::SetUp();
    startWorker();
    state.logger = &log;
  }
  void TearDown() override {
    if (runner.joinable()) runner.join();
    GridFixture::TearDown();
  }

  // Launches on a thread of its own, as a listener thread would, and waits until the grid has
  // its job; the child id it was submitted with (0: none came).
  uint32_t launchUntilSubmitted(LaunchMode kind) {
    size_t before = grid.jobs().size();
    if (!def.launchService && !makeService(kind)) return 0;
    runner = std::thread([this, kind] { result = launch(argsFor(kind)); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<GridDouble::Job> jobs;
    while ((jobs = grid.jobs()).size() == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return jobs.size() == before ? 0 : jobs.back().childId;
  }
  Status finished() {
    runner.join();
    return result;
  }
  // Every end queued so far has been taken up by the worker.
  void settle() {
    grid.drain();
    drain();
  }
  size_t count(uint32_t level, uint32_t msgId) const { return log.find(level, SharedLogger::id(msgId)).size(); }
  bool logged(uint32_t level, const std::u16string& part) const { return !log.find(level, part).empty(); }
  bool jobEnded() const {
    std::vector<GridDouble::Job> jobs = grid.jobs();
    return !jobs.empty() && jobs.back().ended;
  }
  bool lbSaw(const std::string& name) const {
    std::vector<std::string> names = lb.names();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  SharedLogger log;
  std::thread runner;
  Status result = 0xFFFFFFFFu;
};

// A job that runs: its host is published under the server's key for the load-balancing record,
// which adds the process; the job's identifier is the child's process id text.
TEST_F(GridStart, JobThatRunsIsPublishedAndNamedByItsIdentifier) {
  uint32_t childId = launchUntilSubmitted(LaunchMode::kMultiUser);
  ASSERT_NE(childId, 0u);
  ASSERT_TRUE(grid.deliver(childId, HQ_GRID_EVENT_RUNNING, u"node7"));
  ASSERT_EQ(finished(), HQ_OK);
  std::vector<GridLb::Call> calls = lb.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].name, "add process");
  EXPECT_EQ(calls[0].key, keyText(key));
  EXPECT_EQ(calls[0].host, u"node7");
  EXPECT_TRUE(withChild(key, [](GridChildRec* child) {
    EXPECT_EQ(std::u16string(child->processIdText, child->processIdLength), u"job1");
    EXPECT_EQ(std::u16string(child->executionHost, child->executionHostLength), u"node7");
  }));
  EXPECT_TRUE(logged(LOG_TRACE, u"for child id " + SharedLogger::number(childId) + u" for up to 5000 ms."));
}

// The stop path's terminate entry cancels the running job; its end reaches the worker, which
// logs it and frees the child with its session.
TEST_F(GridStart, TerminateEndsTheJobAndQueuesTheChildsEnd) {
  uint32_t childId = launchUntilSubmitted(LaunchMode::kMultiUser);
  ASSERT_NE(childId, 0u);
  grid.deliver(childId, HQ_GRID_EVENT_RUNNING);
  ASSERT_EQ(finished(), HQ_OK);
  ASSERT_TRUE(withChild(key, [](GridChildRec* child) { EXPECT_EQ(child->terminate(child), HQ_OK); }));
  EXPECT_TRUE(jobEnded());
  settle();
  EXPECT_EQ(tableCount(), 0u);
  EXPECT_EQ(grid.liveSessions(), 0);
  EXPECT_EQ(count(LOG_INFO, SHTC_MSG_GRID_347), 1u);
}

// Each way a start fails, and what it leaves: the status, the job ended, the child out of the
// table, the lines logged, and no process added to the load-balancing record.
struct FailCase {
  const char* name;
  Status submitAnswer;
  Status idTextAnswer;
  GridDouble::Delivery delivery;
  Status expected;
  bool jobEnded;
  size_t failedLines;   // SHTC_MSG_LAUNCH_FAILED at ERROR: one line per failed launch
  size_t timeOutLines;  // SHTC_E_GRID_34A at ERROR
};

class GridStartFails : public GridStart, public ::testing::WithParamInterface<FailCase> {};

TEST_P(GridStartFails, LeavesNothingRunning) {
  const FailCase& c = GetParam();
  def.launchTimeoutMs = 200;
  grid.answers[GridDouble::kSubmit] = c.submitAnswer;
  grid.answers[GridDouble::kIdText] = c.idTextAnswer;
  grid.delivery = c.delivery;
  ASSERT_NE(makeService(LaunchMode::kMultiUser), nullptr);
  EXPECT_EQ(launch(argsFor(LaunchMode::kMultiUser, u"node2")), c.expected);
  settle();
  EXPECT_EQ(jobEnded(), c.jobEnded);
  EXPECT_EQ(tableCount(), 0u);
  EXPECT_EQ(count(LOG_ERROR, SHTC_MSG_LAUNCH_FAILED), c.failedLines);
  EXPECT_EQ(count(LOG_ERROR, SHTC_E_GRID_34A), c.timeOutLines);
  EXPECT_FALSE(lbSaw("add process"));
  // The job never ran: the end of its pending launch finds the node it was submitted for, whose
  // instance counted the launch; nothing stays published.
  std::vector<std::u16string> endedOn;
  for (const GridLb::Call& call : lb.calls())
    if (call.name == "end pending launch") endedOn.push_back(call.host);
  EXPECT_EQ(endedOn, std::vector<std::u16string>{u"node2"});
  EXPECT_FALSE(published(key));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, GridStartFails,
    ::testing::Values(
        FailCase{"SubmitRefused", HQ_E_INVALID_ARG, 0, GridDouble::Delivery::kNever, HQ_E_INVALID_ARG, false, 1, 0},
        FailCase{"NoJobIdentifier", 0, HQ_E_NOT_SUPPORTED, GridDouble::Delivery::kNever, HQ_E_NOT_SUPPORTED, true, 1, 0},
        FailCase{"NeverRuns", 0, 0, GridDouble::Delivery::kNever, LB_E_NO_HOST_FOR_REQUEST, true, 0, 2},
        FailCase{"EndsBeforeItRuns", 0, 0, GridDouble::Delivery::kEndAtOnce, HQ_E_SERVER_ENDED, true, 1, 0}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// A job that never ran in time is ended and its child's release tells the load-balancing record
// that no server came; a callback that comes later finds no child and is dropped.
TEST_F(GridStart, NeverRunsTellsTheRecordAndLateCallbackIsDropped) {
  def.launchTimeoutMs = 100;
  uint32_t childId = launchUntilSubmitted(LaunchMode::kMultiUser);
  ASSERT_NE(childId, 0u);
  EXPECT_EQ(finished(), LB_E_NO_HOST_FOR_REQUEST);
  std::vector<GridLb::Call> calls = lb.calls();
  auto told = std::find_if(calls.begin(), calls.end(),
                           [](const GridLb::Call& call) { return call.name == "end pending launch"; });
  ASSERT_NE(told, calls.end());
  EXPECT_EQ(told->status, LB_E_SERVER_UNAVAILABLE);
  EXPECT_TRUE(grid.deliver(childId, HQ_GRID_EVENT_RUNNING));
  EXPECT_TRUE(logged(LOG_DEBUG, u"GridJobCallback child " + SharedLogger::number(childId) +
                                    u" not available, giving up..."));
  EXPECT_FALSE(lbSaw("add process"));
}

// A client of a cluster waits for its server no longer than its own time: a job that has not
// run when that is up is ended then, however long the launch time-out (here the hatcher's
// bound), and the record is told that no server came.
TEST_F(GridStart, AJobThatHasNotRunWhenItsClientsTimeIsUpIsEnded) {
  def.launchTimeoutMs = 0;
  def.ownKind = 0;  // no user map: the client's user is the job's
  client.deadlineMs = lbNowMs() + 100;
  ASSERT_NE(launchUntilSubmitted(LaunchMode::kPlain), 0u);
  EXPECT_EQ(finished(), LB_E_NO_HOST_FOR_REQUEST);
  settle();
  EXPECT_TRUE(jobEnded());
  EXPECT_EQ(tableCount(), 0u);
  EXPECT_TRUE(logged(LOG_WARN, u"did not run on a grid host within its client's time-out"));
  EXPECT_EQ(count(LOG_WARN, SHTC_MSG_LAUNCH_BOUND), 0u);
  EXPECT_EQ(count(LOG_ERROR, SHTC_E_GRID_34A), 0u);
  EXPECT_TRUE(lbSaw("end pending launch"));
}

// The first host known wins: the job callback's before the server's own report, whose entry
// then posts nothing, and the report's before a later callback, which is ignored.
TEST_F(GridStart, FirstHostToldWins) {
  uint32_t childId = launchUntilSubmitted(LaunchMode::kMultiUser);
  ASSERT_NE(childId, 0u);
  grid.deliver(childId, HQ_GRID_EVENT_RUNNING, u"node1");
  ASSERT_EQ(finished(), HQ_OK);
  ASSERT_TRUE(withChild(key, [this](GridChildRec* child) {
    EXPECT_EQ(child->startEvent.load(), nullptr);
    EXPECT_EQ(def.launchService->childReportsHost(child), HQ_OK);
  }));
  std::u16string id = SharedLogger::number(childId);
  EXPECT_TRUE(logged(LOG_DEBUG, u"Grid child " + id + u" reports that it is running on host node1"));

  uint32_t secondId = launchUntilSubmitted(LaunchMode::kMultiUser);
  ASSERT_NE(secondId, 0u);
  // The server connected back from node5 before the grid said where the job runs.
  MapNode* node = shtcChildFind(&state, secondId, HQ_MAP_HOLD);
  ASSERT_NE(node, nullptr);
  auto* child = static_cast<GridChildRec*>(node->value);
  child->executionHost = poolTextCopy(state.pool, u"node5", 5);
  child->executionHostLength = 5;
  def.launchService->childReportsHost(child);
  state.launchedServers->hqMapUnhold(node);
  ASSERT_EQ(finished(), HQ_OK);
  grid.deliver(secondId, HQ_GRID_EVENT_RUNNING, u"node1");
  EXPECT_TRUE(logged(LOG_DEBUG, u"GridJobCallback ignoring event 0 for child " + SharedLogger::number(secondId)));
  EXPECT_TRUE(withChild(key, [](GridChildRec* c) {
    EXPECT_EQ(std::u16string(c->executionHost, c->executionHostLength), u"node5");
  }));
  std::vector<GridLb::Call> calls = lb.calls();
  auto added = std::find_if(calls.begin(), calls.end(), [this](const GridLb::Call& call) {
    return call.name == "add process" && call.key == keyText(key);
  });
  ASSERT_NE(added, calls.end());
  EXPECT_EQ(added->host, u"node5");
}

// The INFO lines of a submitted job: masked when the hatcher hides identities, and naming the
// second identity only when it is not the user.
TEST_F(GridStart, SubmittedLineNamesUserAndOtherIdentity) {
  struct Case {
    const char* name;
    uint8_t mask;
    const char16_t* second;
    uint32_t msgId;
    const char16_t* text;
  } const cases[] = {
      {"masked", 1, u"bob", SHTC_MSG_GRID_345, u"Grid job <child process> was submitted for user <user identity (child -1)."},
      {"same identity", 0, u"alice", SHTC_MSG_GRID_345, u"Grid job job{job} was submitted for user alice (child {child})."},
      {"no identity", 0, u"", SHTC_MSG_GRID_345, u"Grid job job{job} was submitted for user alice (child {child})."},
      {"other identity", 0, u"bob", SHTC_MSG_GRID_346, u"Grid job job{job} was submitted for user alice under identity bob (child {child})."},
  };
  def.launchTimeoutMs = 1;
  def.ownKind = 0;  // no user map: the client's user is the job's
  ASSERT_NE(makeService(LaunchMode::kPlain), nullptr);
  int jobs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.maskIdentities = c.mask;
    client.second = c.second;
    EXPECT_EQ(launch(argsFor(LaunchMode::kPlain)), LB_E_NO_HOST_FOR_REQUEST);
    std::vector<GridDouble::Job> all = grid.jobs();
    ASSERT_EQ(all.size(), size_t(++jobs));
    std::u16string expected = SharedLogger::fill(c.text, jobs, all.back().childId);
    EXPECT_EQ(log.find(LOG_INFO, SharedLogger::id(c.msgId) + expected).size(), 1u);
  }
}

// The INFO line of an ended job: masked, with the process the server reported, or plain.
TEST_F(GridStart, EndedLineNamesTheJob) {
  struct Case {
    const char* name;
    uint8_t mask;
    uint64_t reportedPid;
    uint32_t msgId;
    const char16_t* text;
  } const cases[] = {
      {"masked", 1, 0, SHTC_MSG_GRID_347, u"Grid job <child process> of user <user identity> (child -1) has ended."},
      {"reported pid", 0, 4711, SHTC_MSG_GRID_348, u"Process 4711 of grid job job{job} of user alice (child {child}) has ended."},
      {"plain", 0, 0, SHTC_MSG_GRID_347, u"Grid job job{job} of user alice (child {child}) has ended."},
  };
  int jobs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.maskIdentities = c.mask;
    uint32_t childId = launchUntilSubmitted(LaunchMode::kMultiUser);
    ASSERT_NE(childId, 0u);
    ++jobs;
    withChild(key, [&](GridChildRec* child) { child->reportedPid = c.reportedPid; });
    grid.deliver(childId, HQ_GRID_EVENT_ENDED);
    EXPECT_EQ(finished(), HQ_E_SERVER_ENDED);
    settle();
    startWorker();
    std::u16string expected = SharedLogger::id(c.msgId) + SharedLogger::fill(c.text, jobs, childId);
    EXPECT_EQ(log.find(LOG_INFO, expected).size(), 1u);
  }
}

// A definition without a launch time-out waits to the hatcher's bound; one too long for a wait
// is cut, never read as a wait without limit.
TEST(LaunchTimeOut, BoundAndCut) {
  struct Case {
    uint32_t configured;
    int32_t waited;
    bool bounded;
  } const cases[] = {
      {0, int32_t(SHTC_LAUNCH_TIME_OUT_BOUND_MS), true},
      {5000, 5000, false},
      {0xFFFFFFFFu, INT32_MAX, false},
  };
  for (const Case& c : cases) {
    ServerDef def{};
    def.launchTimeoutMs = c.configured;
    EXPECT_EQ(shtcLaunchTimeOutMs(&def), c.waited) << c.configured;
    EXPECT_EQ(shtcLaunchTimeOutBounded(&def), c.bounded) << c.configured;
  }
}

// A client's time left cuts the wait for its server, never lengthens it, and a client whose
// time is up still waits 1 ms, never without limit.
TEST(LaunchTimeOut, AClientsTimeLeftCutsTheWait) {
  ServerDef def{};
  def.launchTimeoutMs = 5000;
  const uint64_t now = lbNowMs();
  EXPECT_EQ(shtcLaunchWaitMs(&def, 0), 5000);
  EXPECT_EQ(shtcLaunchWaitMs(&def, now + 3600000), 5000);
  const int32_t cut = shtcLaunchWaitMs(&def, now + 1000);
  EXPECT_GT(cut, 0);
  EXPECT_LE(cut, 1000);
  EXPECT_EQ(shtcLaunchWaitMs(&def, now > 1 ? now - 1 : 1), 1);
}

}  // namespace
}  // namespace hq::testing

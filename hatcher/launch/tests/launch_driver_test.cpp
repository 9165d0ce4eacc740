// The launch driver against a scripted service: a failure at each step, what is counted, recorded
// and told to the load-balancing record, and what is freed.
#include <cmath>
#include <cstring>
#include <new>

#include "hatcher/config/option_list.h"
#include "hatcher/launch/tests/launch_fixture.h"

namespace hq::testing {
namespace {

enum class Step { kNone, kPrepare, kBuild, kRefused, kStart };

// Makes a real child, a request of its own, and fails where it is told to. A failed start takes
// the child out of the table, as the process start does.
class ScriptedService final : public LaunchService {
 public:
  ScriptedService(HatcherConfig* config, ServerDef* def, Step failAt)
      : config_(config), def_(def), failAt_(failAt) {}
  Status destroy() override { return HQ_OK; }
  ServerDef* definition() const override { return def_; }
  HatcherConfig* configuration() const override { return config_; }
  Status prepareChild(CallCtx*, const LaunchArgs* args, uint8_t key[16], StatusSink*,
                      ChildRec** child) override {
    if (failAt_ == Step::kPrepare) return HQ_E_INVALID_ARG;
    return shtcChildCreate(this, u"alice", nullptr, args->completion, key, SHTC_CHILD_IN_TABLE, child);
  }
  Status buildRequest(CallCtx*, ChildRec* child, StatusSink*, LaunchRequest** request) override {
    if (failAt_ == Step::kBuild) return HQ_E_NOMEM;
    child->cmdList = shtcOptionListCreate(config_, 0, 0);
    void* block = config_->pool->hqPoolAlloc(sizeof(LaunchRequest), HQ_POOL_ZERO);
    *request = new (block) LaunchRequest{};
    (*request)->childId = child->childId;
    ++requests;
    return HQ_OK;
  }
  Status start(LaunchRequest* request, StatusSink*) override {
    if (failAt_ != Step::kStart) return HQ_OK;
    MapNode* node = shtcChildFind(config_->hatcher, uint32_t(request->childId), HQ_MAP_HOLD_EX);
    config_->hatcher->launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
    return HQ_E_PROCESS_START;
  }
  int requests = 0;

 private:
  HatcherConfig* config_;
  ServerDef* def_;
  Step failAt_;
};

class LaunchDriver : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    logical.isLoadBalanced = 1;
    logical.pooled = 1;
    def.lbServer = &lb;
  }
  RecordingLb lb;
};

TEST_F(LaunchDriver, EachStepsFailureIsCountedRecordedToldAndCleanedUp) {
  struct Case {
    Step failAt;
    Status status;
    uint64_t launched, running;
    const char16_t* lastAccess;
    std::vector<std::string> lbCalls;
    uint32_t inTable;
  } const cases[] = {
      {Step::kPrepare, HQ_E_INVALID_ARG, 0, 0, u"Failed", {"end", "time"}, 0},
      // A child's release tells the record to forget it (the driver frees it last).
      {Step::kBuild, HQ_E_NOMEM, 0, 0, u"Failed", {"end", "time", "disconnect"}, 0},
      // Refused after the table took the child: counted as launched, but removed again.
      {Step::kRefused, SHTC_E_REFUSED_STATE4, 1, 0, u"Failed", {"disconnect", "end", "time"}, 0},
      {Step::kStart, HQ_E_PROCESS_START, 1, 0, u"Failed", {"disconnect", "time"}, 0},
      {Step::kNone, HQ_OK, 1, 1, u"Success", {"time"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.failAt));
    ScriptedService service(&config, &def, c.failAt);
    runtime.state = c.failAt == Step::kRefused ? 4 : 2;
    state.serversLaunched = 0;
    state.serversRunning = 0;
    lb.calls.clear();
    logical.lastAccessStatus = nullptr;
    LaunchArgs args{};
    uint8_t key[16] = {};
    EXPECT_EQ(shtcLaunch(&service, &args, key, &sink), c.status);
    EXPECT_EQ(state.serversLaunched.load(), c.launched);
    EXPECT_EQ(state.serversRunning.load(), c.running);
    EXPECT_EQ(std::u16string(logical.lastAccessStatus), c.lastAccess);
    EXPECT_EQ(lb.calls, c.lbCalls);
    EXPECT_EQ(tableCount(), c.inTable);
    if (c.failAt == Step::kRefused) {
      EXPECT_TRUE(logged(SHTC_E_REFUSED_STATE4, LOG_ERROR));
      EXPECT_TRUE(logged(SHTC_E_REFUSED_STATE4, LOG_INFO));
    }
    EXPECT_EQ(configPool.live(), 0u) << "the request and the lists are freed";
    state.launchedServers->hqMapClear();  // the started child: ended by nobody in this test
    state.serversRunning = 0;
  }
}

TEST_F(LaunchDriver, NoArgumentsTouchNothing) {
  ScriptedService service(&config, &def, Step::kNone);
  uint8_t key[16] = {};
  EXPECT_EQ(shtcLaunch(&service, nullptr, key, &sink), HQ_E_INVALID_ARG);
  EXPECT_EQ(state.serversLaunched.load(), 0u);
  EXPECT_EQ(logical.lastAccessStatus, nullptr);
  EXPECT_TRUE(lb.calls.empty());
}

TEST_F(LaunchDriver, LaunchTimeIsInWholeMillisecondsAndTheEarlyEndIsCleared) {
  ScriptedService service(&config, &def, Step::kNone);
  def.earlyEnd = 1;
  LaunchArgs args{};
  uint8_t key[16] = {};
  ASSERT_EQ(shtcLaunch(&service, &args, key, &sink), HQ_OK);
  EXPECT_EQ(def.earlyEnd.load(), 0u);
  ASSERT_GE(lb.launchTime, 0);
  EXPECT_EQ(lb.launchTime * 1000, std::floor(lb.launchTime * 1000));
  uint32_t first = 0;
  std::memcpy(&first, key, sizeof first);
  EXPECT_NE(first, 0u) << "a new key is written back";
  EXPECT_NE(state.launchedServers->hqMapFind(0, reinterpret_cast<const char16_t*>(key), 16), nullptr);
  state.launchedServers->hqMapClear();
}

// A key whose first 32 bits are zero counts as absent, whatever the other bits hold.
TEST_F(LaunchDriver, KeyWithZeroFirstWordIsReplaced) {
  ScriptedService service(&config, &def, Step::kNone);
  LaunchArgs args{};
  uint8_t key[16] = {0, 0, 0, 0, 5, 6, 7, 8};
  ASSERT_EQ(shtcLaunch(&service, &args, key, &sink), HQ_OK);
  uint32_t first = 0;
  std::memcpy(&first, key, sizeof first);
  EXPECT_NE(first, 0u);
  uint8_t kept[16] = {1, 2, 3, 4};
  uint8_t copy[16];
  std::memcpy(copy, kept, 16);
  ASSERT_EQ(shtcLaunch(&service, &args, kept, &sink), HQ_OK);
  EXPECT_EQ(std::memcmp(copy, kept, 16), 0) << "a given key is taken unchanged";
  state.launchedServers->hqMapClear();
}

}  // namespace
}  // namespace hq::testing

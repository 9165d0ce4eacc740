// Statistics items of the logical servers: names, kinds and values as the runtime's service
// receives them, defined once, and removed with their logical server.
#include <string>
#include <vector>

#include "hatcher/config/pool_record.h"
#include "hatcher/config/statistics_items.h"
#include "hatcher/config/tests/config_fixture.h"
#include "hq/text.h"

namespace hq::testing {
namespace {

// One recorded call. The value is kept as the bare pointer, so a test can check which variable an
// item was tied to; removals carry no kind, flag or value and record zeros there.
struct ItemCall {
  std::u16string category;
  std::u16string name;
  uint32_t kind;
  uint8_t flagA;
  const void* value;
};

class RecordingStatistics final : public RuxStatistics {
 public:
  Status addItem(CompRef*, CallCtx*, const char16_t* category, uint32_t categoryLength,
                 StatisticsItem* item) override {
    std::u16string name(item->name, item->nameLength);
    added.push_back({std::u16string(category, categoryLength), name, item->kind, item->flagA, item->value});
    // The call is recorded before it is answered, so a refused item still counts in `added`.
    return answer ? answer(name) : HQ_OK;
  }
  Status addItems(CompRef*, CallCtx*, const char16_t*, uint32_t, uint32_t, StatisticsItem*) override {
    // Refusing the bulk form means items have to come one by one through addItem, where each is
    // recorded.
    return HQ_E_NOT_SUPPORTED;
  }
  Status removeItem(CompRef*, CallCtx*, const char16_t* category, uint32_t categoryLength, const char16_t* name,
                    uint64_t nameLength) override {
    removed.push_back({std::u16string(category, categoryLength), std::u16string(name, nameLength), 0, 0, nullptr});
    return HQ_OK;
  }
  std::vector<std::u16string> addedNames() const {
    std::vector<std::u16string> names;
    for (const ItemCall& call : added) names.push_back(call.name);
    return names;
  }
  std::vector<ItemCall> added;
  std::vector<ItemCall> removed;
  // Null accepts every item. Being a plain function pointer, it takes only lambdas without
  // captures, which decide by the item's name.
  Status (*answer)(const std::u16string& name) = nullptr;
};

class StatisticsItems : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    state.statistics = &statistics;
  }
  void TearDown() override {
    // Going from the last index down keeps the remaining indexes valid even if a free takes its
    // entry out of the array.
    for (int32_t i = config.logicalServerCount; i > 0; --i) {
      LogicalServerDef* ls = config.logicalServers[i - 1];
      ASSERT_EQ(shtcLogicalServerFree(ls), HQ_OK);
    }
    EXPECT_EQ(statePool.live(), 0u);  // every item name went back
    ConfigFixture::TearDown();
  }
  Status add() { return shtcCountersAddLogicalServer(&config, &context); }

  RecordingStatistics statistics;
  CallCtx context{};
};

TEST_F(StatisticsItems, EveryLogicalServerGetsItsIndexedNameItem) {
  addNamedLogicalServer(u"LS1", u"Alpha");
  addNamedLogicalServer(u"LS2", u"Beta");
  ASSERT_EQ(add(), HQ_OK);
  std::vector<std::u16string> names = statistics.addedNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], u"LogicalServerName.TotalCount");
  // The item points at the configuration's own count rather than a copy, so a reader sees later
  // changes.
  EXPECT_EQ(statistics.added[0].value, &config.logicalServerCount);
  EXPECT_EQ(std::count(names.begin(), names.end(), u"LogicalServerName.0"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), u"LogicalServerName.1"), 1);
}

TEST_F(StatisticsItems, PoolGetsSevenItemsOrTenWithItsSecurityTexts) {
  LogicalServerDef* ls = addNamedLogicalServer(u"LS1", u"Pool");
  ASSERT_EQ(add(), HQ_OK);
  // Nine names are expected: the total, the index name, then the seven of the pool, of which the
  // last three are its counters. The whole vector is compared, so the order of registration
  // matters too.
  const std::vector<std::u16string> seven = {
      u"LogicalServerName.TotalCount", u"LogicalServerName.0", u"LogicalServer.Pool.ClassIdentifier",
      u"LogicalServer.Pool.IsLoadBalanced", u"LogicalServer.Pool.UsesServerAccessSecurity",
      u"LogicalServer.Pool.AuthenticationService", u"LogicalServer.Pool.UnauthorizedAccesses",
      u"LogicalServer.Pool.LastAccessStatus", u"LogicalServer.Pool.LastAccessTime"};
  EXPECT_EQ(statistics.addedNames(), seven);
  // Index 6 is UnauthorizedAccesses, the first counter: it follows the total, the index name and
  // four information items.
  EXPECT_EQ(statistics.added[6].category, u"Counters");
  EXPECT_EQ(statistics.added[6].flagA, 1);
  EXPECT_EQ(statistics.added[6].kind, SHTC_ITEM_COUNT);
  EXPECT_EQ(ls->itemsRegistered, 1);
  EXPECT_EQ(std::u16string(ls->lastAccessStatus), u"Unknown");
  EXPECT_EQ(std::u16string(ls->authServiceChanged), u"Host");

  // A second call adds only what appeared since: the three security texts.
  statistics.added.clear();
  ls->securityPackage = poolTextCopy(config.pool, u"Negotiate", 9);
  ls->spn = poolTextCopy(config.pool, u"HTTP/x", 6);
  ls->securityPackageList = poolTextCopy(config.pool, u"Kerberos, NTLM", 14);
  ASSERT_EQ(add(), HQ_OK);
  EXPECT_EQ(statistics.addedNames(),
            (std::vector<std::u16string>{u"LogicalServer.Pool.SecurityPackage", u"LogicalServer.Pool.ServicePrincipalName",
                                         u"LogicalServer.Pool.SecurityPackageList"}));
  // With nothing new on the logical server, a third call must register nothing at all.
  statistics.added.clear();
  ASSERT_EQ(add(), HQ_OK);
  EXPECT_TRUE(statistics.added.empty());

  ASSERT_EQ(shtcLogicalServerFree(ls), HQ_OK);
  // Twelve items were registered, 2 + 7 + 3, and eleven go: the total belongs to the
  // configuration, not to this logical server, and stays.
  ASSERT_EQ(statistics.removed.size(), 11u);
  EXPECT_EQ(statistics.removed[0].name, u"LogicalServer.Pool.UnauthorizedAccesses");  // counters first
  // The three counters take places 0 to 2, so the index name comes fourth, ahead of the seven
  // information items.
  EXPECT_EQ(statistics.removed[3].name, u"LogicalServerName.0");
  // The record is still read after its free, which must therefore reset these fields and leave the
  // memory in place.
  EXPECT_EQ(ls->itemsRegistered, 0);
  EXPECT_EQ(ls->counters[0].name, nullptr);
}

TEST_F(StatisticsItems, UnknownAuthenticationServiceShowsUnknown) {
  LogicalServerDef* ls = addNamedLogicalServer(u"LS1", u"Odd");
  // The untouched default shows as "Host" in the test above; 3 has no text of its own and must
  // still register with a readable value.
  ls->authService = 3;
  ASSERT_EQ(add(), HQ_OK);
  EXPECT_EQ(std::u16string(ls->authServiceChanged), u"Unknown");
}

TEST_F(StatisticsItems, IndexNameHeldAlreadyIsPassedOverOtherRefusalsFail) {
  addNamedLogicalServer(u"LS1", u"Alpha");
  // Two refusals are set up: status 5 for the index name, which the call must step over, and an
  // invalid argument for a later item of the same logical server, which must end it.
  statistics.answer = [](const std::u16string& name) -> Status {
    if (name == u"LogicalServerName.0") return 5;
    return name == u"LogicalServer.Alpha.IsLoadBalanced" ? HQ_E_INVALID_ARG : HQ_OK;
  };
  EXPECT_EQ(add(), HQ_E_INVALID_ARG);
  // The failure has to reach the caller both as the return value and in the context.
  EXPECT_EQ(context.resultCode, HQ_E_INVALID_ARG);
  bool traced = false;
  // The index name that was passed over must still leave a trace record naming it.
  for (const LogRecord& record : logger.records)
    traced |= record.level == LOG_TRACE && record.text.find(u"LogicalServerName.0") != std::u16string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(StatisticsItems, RefusedTotalItemAddsNoLogicalServerItems) {
  addNamedLogicalServer(u"LS1", u"Alpha");
  statistics.answer = [](const std::u16string&) -> Status { return HQ_E_INVALID_ARG; };
  // A leftover value is planted so that the zero checked below proves the call reset the result
  // code, not merely left it alone.
  context.resultCode = 99;
  EXPECT_EQ(add(), HQ_OK);
  EXPECT_EQ(context.resultCode, 0u);
  // The single entry is the refused total itself: nothing is tried after it, yet the call reports
  // success.
  EXPECT_EQ(statistics.added.size(), 1u);
}

TEST_F(StatisticsItems, LogicalServerWithoutItemsNeedsNoRuntime) {
  LogicalServerDef* ls = addNamedLogicalServer(u"LS1", u"Quiet");
  // Without a statistics service the add succeeds and registers nothing, so the free below has no
  // items to remove and must not need the service either.
  state.statistics = nullptr;
  ASSERT_EQ(add(), HQ_OK);
  EXPECT_TRUE(statistics.added.empty());
  ASSERT_EQ(shtcLogicalServerFree(ls), HQ_OK);
  EXPECT_TRUE(statistics.removed.empty());
}

}  // namespace
}  // namespace hq::testing

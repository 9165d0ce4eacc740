// The logical servers' statistics items against the real runtime loaded through the kernel: what
// an administration tool reads is the live value, and the items leave with their logical server.
#include <string>
#include <vector>

#include "hatcher/config/pool_record.h"
#include "hatcher/config/statistics_items.h"
#include "hatcher/config/tests/config_fixture.h"
#include "hq/rux.h"
#include "hq/text.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {
namespace {

// Owned copy of one reading, so it can be compared after the reader call has returned.
struct Reading {
  std::u16string name;
  uint32_t kind;
  int64_t count;
  bool boolean;
  double time;
  std::u16string text;
};

class Readings final : public StatisticsReader {
 public:
  void item(const StatisticsReading& r) override {
    // A null text is stored as "(none)", which keeps it distinct from an empty one.
    seen.push_back({std::u16string(r.name, r.nameLength), r.kind, r.count, r.boolean, r.time,
                    r.text ? std::u16string(r.text, r.textLength) : u"(none)"});
  }
  std::vector<Reading> seen;
};

// The runtime only keys items by the reference; the class is never asked for anything.
class NoClass final : public RuxClassObject {
 public:
  Status init(CompRef*, CallCtx*, void*) override { return HQ_E_NOT_SUPPORTED; }
  Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status finalRelease(CallCtx*, CompRef*) override { return HQ_E_NOT_SUPPORTED; }
  Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override { return HQ_E_NOT_SUPPORTED; }
};

class StatisticsRuntime : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    auto* rux = static_cast<RuxExtension*>(kernel_->hqExtLoad(u"hqruxen", 7, &sink));
    ASSERT_NE(rux, nullptr);
    state.statistics = rux->statistics();
    // state.statistics is used long after this release, so the service has to outlive it.
    rux->release();
    RuxFactoryCell cell;
    ASSERT_EQ(hqRuxSessionBind(&context, HQ_CALL_CTX_SIZE, &cell), HQ_OK);
    // Set only once the bind succeeded: a failed ASSERT leaves SetUp early, but TearDown still
    // runs and must end only a session that began.
    bound = true;
    ASSERT_EQ(context.objOps->newCompRef(&classObject, &context, &state.compRef), HQ_OK);
  }
  void TearDown() override {
    // The logical servers go first, while the component reference and the session still exist,
    // because removing an item takes both a reference and a context. The reference then goes
    // before the session whose context destroys it.
    for (int32_t i = config.logicalServerCount; i > 0; --i) shtcLogicalServerFree(config.logicalServers[i - 1]);
    if (state.compRef) context.objOps->destroyCompRef(&context, state.compRef);
    if (bound) hqRuxCtxEnd(&context);
    // Checked after the frees, when each item name taken from the pool must have been returned.
    EXPECT_EQ(statePool.live(), 0u);
    ConfigFixture::TearDown();
  }
  std::vector<Reading> list(const char16_t* category) {
    Readings readings;
    EXPECT_EQ(state.statistics->listItems(state.compRef, &context, category, textLength(category), &readings), HQ_OK);
    return readings.seen;
  }
  // Writes *out only on success, so after a failed read the caller still has its previous reading.
  // The at(0) throws if the runtime reports success without delivering an item.
  Status read(const char16_t* category, const char16_t* name, Reading* out) {
    Readings readings;
    Status status = state.statistics->readItem(state.compRef, &context, category, textLength(category), name,
                                               textLength(name), &readings);
    if (status == HQ_OK) *out = readings.seen.at(0);
    return status;
  }
  static std::vector<std::u16string> names(const std::vector<Reading>& readings) {
    std::vector<std::u16string> out;
    for (const Reading& r : readings) out.push_back(r.name);
    return out;
  }

  NoClass classObject;
  CallCtx context{};
  bool bound = false;
};

TEST_F(StatisticsRuntime, ReaderSeesLiveValuesUntilTheLogicalServerGoes) {
  LogicalServerDef* ls = addNamedLogicalServer(u"Pool", u"Pool");
  ASSERT_EQ(shtcCountersAddLogicalServer(&config, &context), HQ_OK);

  std::vector<Reading> information = list(u"Information");
  // The listing comes back in name order, not in the order of registration: the total was added
  // first but is last here, and "LogicalServer." sorts before "LogicalServerName" because '.'
  // precedes 'N'.
  EXPECT_EQ(names(information),
            (std::vector<std::u16string>{u"LogicalServer.Pool.AuthenticationService", u"LogicalServer.Pool.ClassIdentifier",
                                         u"LogicalServer.Pool.IsLoadBalanced",
                                         u"LogicalServer.Pool.UsesServerAccessSecurity", u"LogicalServerName.0",
                                         u"LogicalServerName.TotalCount"}));
  EXPECT_EQ(information[0].text, u"Host");
  // The class identifier is registered even though it has no text yet.
  EXPECT_EQ(information[1].text, u"(none)");
  EXPECT_FALSE(information[2].boolean);
  EXPECT_EQ(information[4].text, u"Pool");
  EXPECT_EQ(information[5].count, 1);

  Reading counter{};
  ASSERT_EQ(read(u"Counters", u"LogicalServer.Pool.UnauthorizedAccesses", &counter), HQ_OK);
  EXPECT_EQ(counter.count, 0);
  // The fields are changed directly, with no further call to the statistics code. The next reads
  // must show the new values, such as 0 becoming 2, because the items point at these fields.
  ls->unauthorizedAccesses.value.fetch_add(2);
  ls->lastAccessStatus = u"Succeeded";
  ls->lastAccessTime = 4321.25;
  ls->isLoadBalanced = 1;
  ASSERT_EQ(read(u"Counters", u"LogicalServer.Pool.UnauthorizedAccesses", &counter), HQ_OK);
  EXPECT_EQ(counter.count, 2);
  std::vector<Reading> counters = list(u"Counters");
  ASSERT_EQ(counters.size(), 3u);
  EXPECT_EQ(counters[0].text, u"Succeeded");  // LastAccessStatus
  EXPECT_EQ(counters[1].time, 4321.25);       // LastAccessTime
  // Listed afresh, since `information` holds copies made before the change and would still say
  // false.
  EXPECT_TRUE(list(u"Information")[2].boolean);

  // A second call registers nothing twice: the runtime would refuse it.
  ASSERT_EQ(shtcCountersAddLogicalServer(&config, &context), HQ_OK);
  // Still the four items of the logical server plus its index name and the total.
  EXPECT_EQ(list(u"Information").size(), 6u);

  ASSERT_EQ(shtcLogicalServerFree(ls), HQ_OK);
  EXPECT_TRUE(list(u"Counters").empty());
  // Only the total survives, because it is tied to the configuration and not to the logical server
  // that went.
  EXPECT_EQ(names(list(u"Information")), std::vector<std::u16string>{u"LogicalServerName.TotalCount"});
  EXPECT_EQ(read(u"Counters", u"LogicalServer.Pool.UnauthorizedAccesses", &counter), HQ_E_RUX_ITEM_NOT_FOUND);
}

// An index name the component holds already is what the runtime answers 5 for, and the load goes on.
TEST_F(StatisticsRuntime, IndexNameHeldAlreadyIsPassedOver) {
  addNamedLogicalServer(u"Alpha", u"Alpha");
  // The item registered below points at this local, so its value of 7 identifies it in later
  // reads.
  int32_t earlier = 7;
  StatisticsItem held{};
  held.name = const_cast<char16_t*>(u"LogicalServerName.0");
  // Counts the characters of "LogicalServerName.0", 17 for the word and 2 for ".0", without a
  // terminator.
  held.nameLength = 19;
  held.kind = SHTC_ITEM_COUNT;
  held.value = &earlier;
  ASSERT_EQ(state.statistics->addItem(state.compRef, &context, u"Information", 11, &held), HQ_OK);
  ASSERT_EQ(shtcCountersAddLogicalServer(&config, &context), HQ_OK);
  Reading index{};
  ASSERT_EQ(read(u"Information", u"LogicalServerName.0", &index), HQ_OK);
  // Reading 7 shows that the earlier item kept the name and was not replaced by the logical
  // server's text.
  EXPECT_EQ(index.count, 7);
  Reading counter{};
  // A counter of the same logical server can be read, so registration went on past the refused
  // index name.
  EXPECT_EQ(read(u"Counters", u"LogicalServer.Alpha.UnauthorizedAccesses", &counter), HQ_OK);
  // The item has to leave before the test body ends, since its value points at a local variable
  // that ends with it.
  EXPECT_EQ(state.statistics->removeItem(state.compRef, &context, u"Information", 11, held.name, held.nameLength),
            HQ_OK);
}

}  // namespace
}  // namespace hq::testing

/*
 * Checks a registry of named values that owners publish by category and readers receive through a
 * callback. An owner registers StatisticsItem records that point at its own variables; a
 * StatisticsReader then gets each value as it stands at the time of the request, and Collect
 * copies it into a Seen for the checks. Records and the variables behind them stay with the test,
 * so they have to outlive their registration. Most tests use the fixture's own service with two
 * bare CompRefs as owners, while the last goes through the shared runtime, where destroying a
 * reference ends its registrations.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hq/text.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/statistics_service.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "runtime/testsupport/eventually.h"

namespace hq {
namespace {

constexpr char16_t kCounters[] = u"Counters";
constexpr char16_t kInformation[] = u"Information";

// A reading with its texts copied, so it can be looked at after the reader's call.
struct Seen {
  std::u16string category;
  std::u16string name;
  uint32_t kind;
  uint32_t descriptionId;
  bool boolean;
  double time;
  int64_t count;
  // Tells a null text from an empty one, since both leave the copied string empty.
  bool hasText;
  std::u16string text;
};

class Collect final : public StatisticsReader {
 public:
  void item(const StatisticsReading& r) override {
    seen.push_back({std::u16string(r.category, r.categoryLength), std::u16string(r.name, r.nameLength), r.kind,
                    r.descriptionId, r.boolean, r.time, r.count, r.text != nullptr,
                    r.text ? std::u16string(r.text, r.textLength) : std::u16string()});
    // Runs after the copy is made, so the hook may remove the very item being read without losing
    // what was seen.
    if (also) also(r);
  }
  std::vector<std::u16string> names() const {
    std::vector<std::u16string> out;
    for (const Seen& s : seen) out.push_back(s.name);
    return out;
  }
  std::vector<Seen> seen;
  std::function<void(const StatisticsReading&)> also;
};

// Stores pointers and copies nothing: both the name's characters and the value must stay alive as
// long as the item is registered. For HQ_ITEM_TEXT, value is the address of the owner's text
// pointer and not the text itself, so the owner can later point it at another text.
StatisticsItem makeItem(const char16_t* name, uint32_t kind, const void* value, uint8_t flagA = 0) {
  StatisticsItem item{};
  item.name = const_cast<char16_t*>(name);
  item.nameLength = textLength(name);
  item.kind = kind;
  item.value = value;
  item.flagA = flagA;
  return item;
}

class StatisticsServiceTest : public ::testing::Test {
 protected:
  Status add(CompRef* ref, const char16_t* category, StatisticsItem* item) {
    return service.addItem(ref, nullptr, category, textLength(category), item);
  }
  Status remove(CompRef* ref, const char16_t* category, const char16_t* name) {
    return service.removeItem(ref, nullptr, category, textLength(category), name, textLength(name));
  }
  // Without a category it passes null and length 0, which lists the items of every category of the
  // component.
  std::vector<Seen> list(CompRef* ref, const char16_t* category = nullptr) {
    Collect reader;
    EXPECT_EQ(service.listItems(ref, nullptr, category, category ? textLength(category) : 0, &reader), HQ_OK);
    return reader.seen;
  }
  Status read(CompRef* ref, const char16_t* category, const char16_t* name, Seen* out) {
    Collect reader;
    Status status = service.readItem(ref, nullptr, category, textLength(category), name, textLength(name), &reader);
    // Reached on success only, so out keeps its old content when the item is not found. at(0)
    // throws if the service reports success without having called the reader.
    if (status == HQ_OK) *out = reader.seen.at(0);
    return status;
  }

  // A new service for each test, so no registrations carry over. Items declared in a test body are
  // destroyed before this member is.
  rux::StatisticsService service;
  // The two references serve as distinct owners: the same category and name may exist under both.
  CompRef component;
  CompRef other;
};

// Values are read through the pointers at every request: what the owner changes since, including
// where the item points, is what the next reader sees.
TEST_F(StatisticsServiceTest, ReadsEveryKindThroughItsValuePointerWhenAsked) {
  uint8_t flag = 1;
  double clock = 1234.5;
  int32_t smallCount = 2;
  int32_t otherCount = 9;
  std::atomic<uint64_t> cell{7};
  const char16_t* status = u"Unknown";
  const char16_t* none = nullptr;
  // The order is deliberately not alphabetical, so the sorted listing below cannot come from the
  // order of registration. The first four go to Counters and the last two to Information.
  StatisticsItem items[] = {
      makeItem(u"Flag", HQ_ITEM_BOOLEAN, &flag), makeItem(u"Time", HQ_ITEM_TIME, &clock),
      makeItem(u"Small", HQ_ITEM_COUNT, &smallCount), makeItem(u"Cell", HQ_ITEM_COUNT, &cell, HQ_ITEM_FLAG_COUNTER_CELL),
      makeItem(u"Status", HQ_ITEM_TEXT, &status), makeItem(u"Empty", HQ_ITEM_TEXT, &none)};
  items[0].descriptionId = 0x80bfc608;
  ASSERT_EQ(service.addItems(&component, nullptr, kCounters, 8, 4, items), HQ_OK);
  ASSERT_EQ(service.addItems(&component, nullptr, kInformation, 11, 2, items + 4), HQ_OK);

  std::vector<Seen> seen = list(&component);
  ASSERT_EQ(seen.size(), 6u);  // by category, then by name
  // Counters sorts as Cell, Flag, Small, Time at indexes 0 to 3, and Information as Empty, Status
  // at 4 and 5.
  EXPECT_EQ(seen[0].name, u"Cell");
  EXPECT_EQ(seen[0].count, 7);
  EXPECT_EQ(seen[1].name, u"Flag");
  EXPECT_TRUE(seen[1].boolean);
  EXPECT_EQ(seen[1].descriptionId, 0x80bfc608u);
  EXPECT_EQ(seen[2].count, 2);
  EXPECT_EQ(seen[3].time, 1234.5);
  EXPECT_EQ(seen[4].category, u"Information");
  EXPECT_EQ(seen[4].name, u"Empty");
  // The text pointer is null, yet the item is still listed, marked as having no text.
  EXPECT_FALSE(seen[4].hasText);
  EXPECT_EQ(seen[5].text, u"Unknown");

  flag = 0;
  clock = 99.0;
  cell.fetch_add(3);
  status = u"Succeeded";
  // Changes the registered record itself, not the variable behind it: Small now reads 9 from
  // otherCount. A service that had copied the record at registration would still answer 2.
  items[2].value = &otherCount;
  seen = list(&component);
  // The cell started at 7 and was raised by 3.
  EXPECT_EQ(seen[0].count, 10);
  EXPECT_FALSE(seen[1].boolean);
  EXPECT_EQ(seen[2].count, 9);
  EXPECT_EQ(seen[3].time, 99.0);
  EXPECT_EQ(seen[5].text, u"Succeeded");

  EXPECT_EQ(list(&component, kInformation).size(), 2u);
  EXPECT_TRUE(list(&other).empty());
  Seen one{};
  ASSERT_EQ(read(&component, kCounters, u"Cell", &one), HQ_OK);
  EXPECT_EQ(one.count, 10);
  // Cell exists under Counters, so this shows that the category is part of the key.
  EXPECT_EQ(read(&component, kInformation, u"Cell", &one), HQ_E_RUX_ITEM_NOT_FOUND);
}

// A duration in seconds and a 16-bit count read only their own width.
TEST_F(StatisticsServiceTest, ReadsSecondsAndShortCounts) {
  double waited = 2.25;
  // next lies directly behind size to expose a read that is too wide: on a little-endian machine,
  // 32 bits from size would give 7 * 65536 + 65535 = 524287. The value 65535 also exposes a signed
  // read, which would give -1.
  struct {
    uint16_t size;
    uint16_t next;
  } shorts{65535, 7};
  StatisticsItem items[] = {makeItem(u"Size", HQ_ITEM_SHORT, &shorts.size),
                            makeItem(u"Waited", HQ_ITEM_SECONDS, &waited)};
  ASSERT_EQ(service.addItems(&component, nullptr, kCounters, 8, 2, items), HQ_OK);
  std::vector<Seen> seen = list(&component);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].count, 65535);
  EXPECT_EQ(seen[1].time, 2.25);
}

// A name is unique per component and category. A run of items is taken whole or not at all.
TEST_F(StatisticsServiceTest, DuplicateNamesAreRefusedAndARefusedRunAddsNothing) {
  int32_t count = 0;
  StatisticsItem first = makeItem(u"LogicalServerName.0", HQ_ITEM_COUNT, &count);
  StatisticsItem again = makeItem(u"LogicalServerName.0", HQ_ITEM_COUNT, &count);
  ASSERT_EQ(add(&component, kInformation, &first), HQ_OK);
  EXPECT_EQ(add(&component, kInformation, &again), HQ_E_RUX_ITEM_EXISTS);
  EXPECT_EQ(HQ_E_RUX_ITEM_EXISTS, 5u);  // the answer the Server Hatcher passes over for index names
  // The record just refused is accepted under another category and then under another component.
  // One record may thus be registered in several places at once.
  EXPECT_EQ(add(&component, kCounters, &again), HQ_OK);
  EXPECT_EQ(add(&other, kInformation, &again), HQ_OK);

  // The repeated A clashes with an item of the same run, not with one already registered, so the
  // run has to be checked against itself as well.
  StatisticsItem run[] = {makeItem(u"A", HQ_ITEM_COUNT, &count), makeItem(u"B", HQ_ITEM_COUNT, &count),
                          makeItem(u"A", HQ_ITEM_COUNT, &count)};
  EXPECT_EQ(service.addItems(&component, nullptr, kCounters, 8, 3, run), HQ_E_RUX_ITEM_EXISTS);
  // Here C is new and the second name is already in Counters. C must not remain when the second is
  // refused.
  StatisticsItem clash[] = {makeItem(u"C", HQ_ITEM_COUNT, &count), makeItem(u"LogicalServerName.0", HQ_ITEM_COUNT, &count)};
  EXPECT_EQ(service.addItems(&component, nullptr, kCounters, 8, 2, clash), HQ_E_RUX_ITEM_EXISTS);
  // The one item is LogicalServerName.0; A, B and C have left nothing behind.
  EXPECT_EQ(list(&component, kCounters).size(), 1u);
  // An empty run is a success, even with a null array.
  EXPECT_EQ(service.addItems(&component, nullptr, kCounters, 8, 0, nullptr), HQ_OK);
}

TEST_F(StatisticsServiceTest, RefusesItemsItCannotHoldOrRead) {
  int32_t count = 0;
  std::u16string longest(HQ_ITEM_NAME_MAX, u'n');
  std::u16string tooLong(HQ_ITEM_NAME_MAX + 1, u'n');
  std::u16string longCategory(HQ_ITEM_CATEGORY_MAX + 1, u'c');
  struct Case {
    const char* what;
    CompRef* ref;
    std::u16string category;
    const char16_t* name;
    // Kept apart from the name so that a case can pair a valid pointer with length 0.
    uint64_t nameLength;
    uint32_t kind;
    const void* value;
    Status expected;
  } cases[] = {
      {"longest name", &component, u"Counters", longest.data(), longest.size(), HQ_ITEM_COUNT, &count, HQ_OK},
      {"name too long", &component, u"Counters", tooLong.data(), tooLong.size(), HQ_ITEM_COUNT, &count,
       HQ_E_RUX_ITEM_NAME_TOO_LONG},
      {"category too long", &component, longCategory, u"X", 1, HQ_ITEM_COUNT, &count, HQ_E_RUX_ITEM_NAME_TOO_LONG},
      {"no component", nullptr, u"Counters", u"X", 1, HQ_ITEM_COUNT, &count, HQ_E_INVALID_ARG},
      {"empty category", &component, u"", u"X", 1, HQ_ITEM_COUNT, &count, HQ_E_INVALID_ARG},
      {"no name", &component, u"Counters", nullptr, 0, HQ_ITEM_COUNT, &count, HQ_E_INVALID_ARG},
      {"empty name", &component, u"Counters", u"X", 0, HQ_ITEM_COUNT, &count, HQ_E_INVALID_ARG},
      {"unknown kind", &component, u"Counters", u"X", 1, 5, &count, HQ_E_INVALID_ARG},
      {"no value", &component, u"Counters", u"X", 1, HQ_ITEM_COUNT, nullptr, HQ_E_INVALID_ARG},
  };
  std::vector<StatisticsItem> items;  // the one taken stays registered: it must outlive the listing
  // The vector is filled before anything is registered, because push_back may move the records and
  // the service keeps their addresses. The empty name is a placeholder, replaced in the next loop.
  for (const Case& c : cases) items.push_back(makeItem(u"", c.kind, c.value));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    items[i].name = const_cast<char16_t*>(c.name);
    items[i].nameLength = c.nameLength;
    EXPECT_EQ(service.addItem(c.ref, nullptr, c.category.data(), uint32_t(c.category.size()), &items[i]), c.expected)
        << c.what;
  }
  // Of the nine cases, the one with the longest permitted name was taken.
  EXPECT_EQ(list(&component).size(), 1u);
}

// Once removed, an item is not touched again: its record may be freed at once. A reader may call
// the service back, here to remove what it reads.
TEST_F(StatisticsServiceTest, RemovedItemsAreGoneAndTheirRecordsMayBeFreed) {
  int32_t count = 4;
  // Each record has its own allocation, so one can be freed while the other stays registered.
  auto item = std::make_unique<StatisticsItem>(makeItem(u"Gone", HQ_ITEM_COUNT, &count));
  auto kept = std::make_unique<StatisticsItem>(makeItem(u"Kept", HQ_ITEM_COUNT, &count));
  ASSERT_EQ(add(&component, kCounters, item.get()), HQ_OK);
  ASSERT_EQ(add(&component, kCounters, kept.get()), HQ_OK);
  ASSERT_EQ(remove(&component, kCounters, u"Gone"), HQ_OK);
  // Frees the record right after its removal. The calls that follow still search the same
  // component and category, and would touch freed memory if the service had kept the pointer.
  item.reset();
  EXPECT_EQ(remove(&component, kCounters, u"Gone"), HQ_E_RUX_ITEM_NOT_FOUND);
  EXPECT_EQ(remove(&component, kInformation, u"Kept"), HQ_E_RUX_ITEM_NOT_FOUND);
  Seen seen{};
  EXPECT_EQ(read(&component, kCounters, u"Gone", &seen), HQ_E_RUX_ITEM_NOT_FOUND);
  EXPECT_EQ(list(&component).size(), 1u);

  Collect reader;
  reader.also = [&](const StatisticsReading& r) {
    // Calls back into the service from inside its own listing, with the category and name pointers
    // of the reading in hand. This would hang if the service called readers while holding a
    // non-recursive lock that removeItem needs.
    EXPECT_EQ(service.removeItem(&component, nullptr, r.category, r.categoryLength, r.name, r.nameLength), HQ_OK);
  };
  ASSERT_EQ(service.listItems(&component, nullptr, nullptr, 0, &reader), HQ_OK);
  EXPECT_EQ(reader.names(), std::vector<std::u16string>{u"Kept"});
  EXPECT_TRUE(list(&component).empty());
}

TEST_F(StatisticsServiceTest, TextWithoutTerminatorIsCutAtTheBound) {
  // The terminator of this string comes 10 characters after the bound, so a scan that stops at the
  // bound never meets it.
  std::u16string longText(rux::kItemTextMax + 10, u't');
  const char16_t* text = longText.data();
  StatisticsItem item = makeItem(u"Long", HQ_ITEM_TEXT, &text);
  ASSERT_EQ(add(&component, kInformation, &item), HQ_OK);
  Seen seen{};
  ASSERT_EQ(read(&component, kInformation, u"Long", &seen), HQ_OK);
  EXPECT_EQ(seen.text.size(), rux::kItemTextMax);
}

// Components register, remove and are read from several threads at once; every item a thread
// kept is there at the end, and the counter a writer raised reads its final value.
TEST_F(StatisticsServiceTest, ConcurrentRegistrationRemovalAndReading) {
  constexpr int kThreads = 4;
  constexpr int kItems = 200;
  // One cell stands behind every item in this test and also counts the registrations made by the
  // writers.
  std::atomic<uint64_t> cell{0};
  StatisticsItem counter = makeItem(u"Raised", HQ_ITEM_COUNT, &cell, HQ_ITEM_FLAG_COUNTER_CELL);
  ASSERT_EQ(add(&other, kCounters, &counter), HQ_OK);
  std::vector<std::vector<std::u16string>> names(kThreads);
  std::vector<std::vector<StatisticsItem>> items(kThreads);
  // Names are made of the thread and the item number, the latter as a single character from 0x100
  // up, so no two are equal. They are completed before any item is built, because the items keep
  // c_str() pointers that a growing vector could invalidate.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kItems; ++i) names[t].push_back(u"T" + std::u16string(1, char16_t(u'0' + t)) + u"." +
                                                          std::u16string(1, char16_t(0x100 + i)));
  // Also finished before the threads start: the service keeps the address of each record, so these
  // vectors must not grow once registration begins.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kItems; ++i) items[t].push_back(makeItem(names[t][i].c_str(), HQ_ITEM_COUNT, &cell,
                                                                 HQ_ITEM_FLAG_COUNTER_CELL));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      list(&component);
      list(&other);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        EXPECT_EQ(add(&component, kCounters, &items[t][i]), HQ_OK);
        cell.fetch_add(1);
        // Odd items are removed again, so each thread keeps 100 of its 200.
        if (i % 2) {
          EXPECT_EQ(remove(&component, kCounters, names[t][i].c_str()), HQ_OK);
        }
      }
    });
  for (std::thread& w : writers) w.join();
  // Set after the writers are joined, so the reader can go on listing throughout their work.
  done = true;
  reader.join();
  // 4 threads * 200 items / 2 = 400 items kept.
  EXPECT_EQ(list(&component).size(), size_t(kThreads * kItems / 2));
  Seen seen{};
  ASSERT_EQ(read(&other, kCounters, u"Raised", &seen), HQ_OK);
  // The cell was raised once for each registration, removed items included: 4 * 200 = 800.
  EXPECT_EQ(seen.count, kThreads * kItems);
}

// A reader of a locked category waits for the holder and then sees every change it made; other
// categories and other components are read meanwhile.
TEST_F(StatisticsServiceTest, ALockedCategoryIsReadOnlyWhole) {
  std::atomic<uint64_t> first{0}, second{0}, shown{0};
  StatisticsItem items[] = {makeItem(u"First", HQ_ITEM_COUNT, &first, HQ_ITEM_FLAG_COUNTER_CELL),
                            makeItem(u"Second", HQ_ITEM_COUNT, &second, HQ_ITEM_FLAG_COUNTER_CELL)};
  StatisticsItem information = makeItem(u"Shown", HQ_ITEM_COUNT, &shown, HQ_ITEM_FLAG_COUNTER_CELL);
  ASSERT_EQ(service.addItems(&component, nullptr, kCounters, 8, 2, items), HQ_OK);
  ASSERT_EQ(add(&component, kInformation, &information), HQ_OK);
  // The same record is registered for the other component under the category name that is about to
  // be locked, to show that a lock covers one component's category and not the name everywhere.
  ASSERT_EQ(add(&other, kCounters, &information), HQ_OK);
  ASSERT_EQ(service.lockCategory(&component, nullptr, kCounters, 8), HQ_OK);
  // Half of the change: until second is set, a reader let in would see 1 and 0.
  first = 1;
  std::vector<Seen> whole;
  // Bit 1 is set by the listing thread and bit 2 by the reading one, so 3 means both have
  // finished.
  std::atomic<int> done{0};
  std::thread listing([&] {
    whole = list(&component, kCounters);
    done |= 1;
  });
  Seen one{};
  std::thread reading([&] {
    EXPECT_EQ(read(&component, kCounters, u"Second", &one), HQ_OK);
    done |= 2;
  });
  // These calls run while Counters is locked and have to return for the test to go on to the
  // unlock.
  EXPECT_EQ(list(&component, kInformation).size(), 1u);
  EXPECT_EQ(list(&other).size(), 1u);
  // Holds however fast or slowly the threads start, since neither can get its answer before the
  // unlock.
  EXPECT_EQ(done.load(), 0);
  second = 2;
  service.unlockCategory(&component, nullptr, kCounters, 8);
  // An expectation and not an assertion: returning here would destroy two threads that were not
  // joined, which ends the process.
  EXPECT_TRUE(testing::eventually([&] { return done.load() == 3; }));
  listing.join();
  reading.join();
  ASSERT_EQ(whole.size(), 2u);
  // 1 + 2 = 3 shows that the listing saw both changes; a partial view would add up to 1.
  EXPECT_EQ(whole[0].count + whole[1].count, 3);
  EXPECT_EQ(one.count, 2);
  // Two items in Counters and one in Information, read after the unlock to show that the category
  // is open again.
  EXPECT_EQ(list(&component).size(), 3u);
  EXPECT_EQ(service.lockCategory(&component, nullptr, u"", 0), HQ_E_INVALID_ARG);
  EXPECT_EQ(service.lockCategory(nullptr, nullptr, kCounters, 8), HQ_E_INVALID_ARG);
}

using ComponentEndTest = testing::RuntimeFixture;

// The items of a component end with its reference, so a reference made later at the same address
// starts without them, and the component's records may go with it.
TEST_F(ComponentEndTest, DestroyingTheReferenceDropsItsItems) {
  // The least a class object needs for a reference to be made from it: init and finalRelease
  // succeed, and the other two refuse.
  struct NoClass final : RuxClassObject {
    Status init(CompRef*, CallCtx*, void*) override { return HQ_OK; }
    Status classNew(CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
    Status finalRelease(CallCtx*, CompRef*) override { return HQ_OK; }
    Status queryInterface(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
      return HQ_E_RUX_NO_INTERFACE;
    }
  } classObject;
  // Uses the runtime's own statistics instead of a separate service, because destroyCompRef has to
  // find the items there in order to drop them.
  rux::Runtime& rt = rux::runtime();
  CallCtx ctx = contextOf("operator");
  CompRef* ref = nullptr;
  ASSERT_EQ(ctx.objOps->newCompRef(&classObject, &ctx, &ref), HQ_OK);
  int32_t count = 1;
  auto item = std::make_unique<StatisticsItem>(makeItem(u"Left", HQ_ITEM_COUNT, &count));
  ASSERT_EQ(rt.statistics.addItem(ref, &ctx, kCounters, 8, item.get()), HQ_OK);
  // Keeps the old address, under which the service is asked again once the reference is gone.
  CompRef* ended = ref;
  ASSERT_EQ(ctx.objOps->destroyCompRef(&ctx, ref), HQ_OK);
  // Freed before the listing, so an item still registered would be read from freed memory.
  item.reset();
  Collect reader;
  // An owner without items is no error: the listing succeeds and the reader is not called.
  ASSERT_EQ(rt.statistics.listItems(ended, &ctx, nullptr, 0, &reader), HQ_OK);
  EXPECT_TRUE(reader.seen.empty());
  hqRuxCtxEnd(&ctx);
}

}  // namespace
}  // namespace hq

// The generic information entries: the administrator test, the categories, and a category opened
// as a FilteredList over a component's statistics items and the runtime's server state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hq/rux_runtime_classes.h"
#include "hq/rux_server_info.h"
#include "hq/rux_server_services.h"
#include "hq/text.h"
#include "platform/rux/classes/runtime_class.h"
#include "platform/rux/tests/fake_server_host.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// Opens categories of statistics items for a component and reads them through the returned list
// interface, as a caller would. Items are registered with the runtime by address, so a test
// changes a value simply by writing the variable. useCategory checks the category, applies the
// filter and the component's gate and returns a list that holds a reference to the component;
// names, items and attribute then call the list's methods by number. A test has to release each
// list, and free the strings it passed, before the context ends.
constexpr uint16_t kGetNames = 4;
// The number selects the method and thereby the cells it expects: kGetNames takes one output
// array, kGetItems a column and two output arrays, kGetAttribute a name, the columns and one
// output array.
constexpr uint16_t kGetItems = 5;
constexpr uint16_t kGetAttribute = 6;

// A null array gives an empty vector, so the result of a refused call can be examined like any
// other.
std::vector<std::u16string> texts(const RuxArray* array) {
  std::vector<std::u16string> out;
  if (!array) return out;
  for (uint64_t i = 0; i < array->count; ++i) out.emplace_back(array->strings()[i]->text(), array->strings()[i]->units());
  return out;
}

// A component with items of its own: a counter, a flag and a text in "Counters", a text in
// "Information".
class ServerInfoTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ctx = contextOf("alice");
    addItem(u"Counters", u"Calls", HQ_ITEM_COUNT, &calls, HQ_ITEM_FLAG_COUNTER_CELL);
    addItem(u"Counters", u"Busy", HQ_ITEM_BOOLEAN, &busy);
    // For a text item the registered address is that of the pointer, not of the characters, so the
    // service goes through lastStatus to reach the text.
    addItem(u"Counters", u"LastStatus", HQ_ITEM_TEXT, &lastStatus);
    addItem(u"Information", u"Owner", HQ_ITEM_TEXT, &ownerText);
  }
  void TearDown() override {
    // The registered items and the values they point to are members of this object, so the service
    // must forget them before the object goes.
    rux::runtime().statistics.removeComponent(&owner);
    rux::runtime().serverAdmin.lendHost(nullptr);
    hqRuxCtxEnd(&ctx);
    RuntimeFixture::TearDown();
  }
  // Places the item in a fixed array, whose elements never move, because its address stays
  // registered. The array has room for the four items of SetUp; a further item needs a larger
  // array.
  void addItem(const char16_t* category, const char16_t* name, uint32_t kind, const void* value,
               uint8_t flagA = 0) {
    StatisticsItem& item = registered[registeredCount++];  // the service reads it where it is
    item.name = const_cast<char16_t*>(name);
    item.nameLength = textLength(name);
    item.kind = kind;
    item.value = value;
    item.flagA = flagA;
    ASSERT_EQ(rux::runtime().statistics.addItem(&owner, &ctx, category, textLength(category), &item), HQ_OK);
  }
  // Makes a string owned by the context and remembers it, so that calls can take texts inline and
  // freeStrings can release them together at the end of the test.
  RuxString* text(const std::u16string& value) {
    RuxString* s = nullptr;
    EXPECT_EQ(hqRuxNewString(&ctx, static_cast<uint32_t>(value.size()), &s), HQ_OK);
    std::copy(value.begin(), value.end(), s->text());
    strings.push_back(s);
    return s;
  }
  // On success the caller owns one reference to the list and has to release it; while the list
  // lives it also keeps the owner's use count raised.
  Status useCategory(const std::u16string& category, const std::u16string& filter, RuxInterface** list) {
    return ctx.serverServices->info->useCategory(&owner, &ctx, text(category), text(filter), 1, 0, list);
  }
  std::vector<std::u16string> names(RuxInterface* list) {
    RuxArray* out = nullptr;
    // The cell carries the address of the local pointer, through which the method hands back its
    // array.
    ArgCell cells[1] = {ruxArgCell<RUX_ARG_ARRAY_OUT>(&out)};
    EXPECT_EQ(rux::callRuntimeInterface(list, &ctx, kGetNames, cells, 1), HQ_OK);
    return take(out);
  }
  // The items' names and the texts of `column`.
  Status items(RuxInterface* list, const std::u16string& column, std::vector<std::u16string>* shown,
               std::vector<std::u16string>* values) {
    // Both start as null, and the caller's vectors are overwritten whatever the status. After a
    // refusal they are therefore empty unless the method handed something out.
    RuxArray* names = nullptr;
    RuxArray* texts = nullptr;
    ArgCell cells[3] = {ruxArgCell<RUX_ARG_STRING>(text(column)), ruxArgCell<RUX_ARG_ARRAY_OUT>(&names),
                        ruxArgCell<RUX_ARG_ARRAY_OUT>(&texts)};
    Status status = rux::callRuntimeInterface(list, &ctx, kGetItems, cells, 3);
    *shown = take(names);
    *values = take(texts);
    return status;
  }
  // Reads one item of the list. The columns are a list separated by commas, and the texts come
  // back in the order asked; a name that the list does not hold gives status 1 and no texts.
  Status attribute(RuxInterface* list, const std::u16string& name, const std::u16string& columns,
                   std::vector<std::u16string>* out) {
    RuxArray* texts = nullptr;
    ArgCell cells[3] = {ruxArgCell<RUX_ARG_STRING>(text(name)), ruxArgCell<RUX_ARG_STRING>(text(columns)),
                        ruxArgCell<RUX_ARG_ARRAY_OUT>(&texts)};
    Status status = rux::callRuntimeInterface(list, &ctx, kGetAttribute, cells, 3);
    *out = take(texts);
    return status;
  }
  // Copies the texts and then frees the array, so that no caller has to keep track of it.
  std::vector<std::u16string> take(RuxArray* array) {
    std::vector<std::u16string> out = texts(array);
    if (array) hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, array);
    return out;
  }
  void freeStrings() {
    for (RuxString* s : strings) hqRuxFreeString(&ctx, s);
    strings.clear();
  }

  // Stands for the component. Its use count is 1 while no list refers to it, which the tests use
  // to see whether a list was let go.
  CompRef owner;
  CallCtx ctx;
  StatisticsItem registered[4] = {};
  size_t registeredCount = 0;
  int64_t calls = 7;
  uint8_t busy = 1;
  const char16_t* lastStatus = u"0x803fcfa5";
  const char16_t* ownerText = u"srvhatch";
  std::vector<RuxString*> strings;
};

TEST_F(ServerInfoTest, TheCallerIsAdministratorWhenTheAccessFileSaysSo) {
  char path[] = "/tmp/hqruxinfoXXXXXX";
  close(mkstemp(path));
  std::ofstream(path) << "admin root\n";
  // Set before any caller's context is made, so that the questions below are answered from this
  // file.
  setenv("HQ_RUX_ACCESS", path, 1);
  for (const auto& [user, expected] : {std::pair{"root", 1}, std::pair{"alice", 0}}) {
    CallCtx caller = contextOf(user);
    // Neither 0 nor 1, so an answer that the call did not write shows up as a failure.
    uint8_t administrator = 7;
    EXPECT_EQ(caller.serverServices->info->isAdministrator(&owner, &caller, &administrator), HQ_OK);
    EXPECT_EQ(administrator, expected) << user;
    hqRuxCtxEnd(&caller);
  }
  // The environment belongs to the whole process, so it is cleared for the tests that run later.
  unsetenv("HQ_RUX_ACCESS");
  unlink(path);
}

TEST_F(ServerInfoTest, TheCategoriesAreInformationCountersAndProperties) {
  RuxArray* categories = nullptr;
  ASSERT_EQ(ctx.serverServices->info->listCategories(&owner, &ctx, &categories), HQ_OK);
  // The comparison includes the order of the categories.
  EXPECT_EQ(take(categories), (std::vector<std::u16string>{u"Information", u"Counters", u"Properties"}));
}

TEST_F(ServerInfoTest, ACategoryListsTheItemsTheFilterAdmitsWithTheirValuesOfTheMoment) {
  RuxInterface* list = nullptr;
  // The category and the filter are matched without regard to case, and the blank after the comma
  // is ignored. "calls" admits Calls and "LAST" admits LastStatus, which leaves Busy out.
  ASSERT_EQ(useCategory(u"counters", u"calls, LAST", &list), HQ_OK);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(owner.useCount.load(), 2u);  // the list holds its owner
  EXPECT_EQ(names(list), (std::vector<std::u16string>{u"Calls", u"LastStatus"}));

  std::vector<std::u16string> shown, values;
  ASSERT_EQ(items(list, u"value", &shown, &values), HQ_OK);
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Calls", u"LastStatus"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"7", u"0x803fcfa5"}));
  calls = 0;  // a reset shows at the next reading
  // The column name is trimmed and matched without regard to case too, so " Kind " gives the
  // kinds.
  ASSERT_EQ(items(list, u" Kind ", &shown, &values), HQ_OK);
  EXPECT_EQ(values, (std::vector<std::u16string>{u"count", u"text"}));
  std::vector<std::u16string> columns;
  ASSERT_EQ(attribute(list, u"Calls", u"kind,value", &columns), HQ_OK);
  // The texts follow the order of the columns asked for, and the value is the 0 written after the
  // list was opened.
  EXPECT_EQ(columns, (std::vector<std::u16string>{u"count", u"0"}));

  // An item its owner removed is left out, and no longer found.
  ASSERT_EQ(rux::runtime().statistics.removeItem(&owner, &ctx, u"Counters", 8, u"Calls", 5), HQ_OK);
  ASSERT_EQ(items(list, u"value", &shown, &values), HQ_OK);
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"LastStatus"}));
  // The list was opened before the removal and still follows it: the item is reported as not
  // found, not with its last value.
  EXPECT_EQ(attribute(list, u"Calls", u"", &columns), 1u);
  EXPECT_TRUE(columns.empty());

  list->release(&ctx, nullptr);
  // The last release of the list gives back its reference to the owner.
  EXPECT_EQ(owner.useCount.load(), 1u);
  freeStrings();
}

// The component's gate, asked at each listing: what it hides for the caller is not listed, so it
// cannot be read through the list either; a gate that fails refuses the list.
class HidingGate final : public StatisticsItemGate {
 public:
  // Returns early for root with nothing hidden and HQ_OK, so the answer field matters for other
  // callers only.
  Status hiddenItems(CompRef*, CallCtx* ctx, StatisticsHiddenItems* hidden) override {
    ++asked;
    if (ctx->userName && std::u16string_view(ctx->userName, ctx->userNameLength) == u"root") return HQ_OK;
    // With true the text hides every item whose name begins with it, here LastStatus; with false
    // it has to be the whole name.
    hidden->hide(u"Last", 4, true);
    hidden->hide(u"Call", 4, false);  // not "Calls": a whole name only
    hidden->hide(u"Busy", 4, false);
    return answer;
  }
  int asked = 0;
  Status answer = HQ_OK;
};

TEST_F(ServerInfoTest, TheComponentsGateHidesItemsFromTheCallersItNames) {
  HidingGate gate;
  // The gate is registered by address and is a local of this test, so it has to be taken out again
  // before the test returns.
  rux::runtime().statistics.setItemGate(&owner, &gate);
  RuxInterface* list = nullptr;
  ASSERT_EQ(useCategory(u"Counters", u"", &list), HQ_OK);
  EXPECT_EQ(names(list), std::vector<std::u16string>{u"Calls"});
  std::vector<std::u16string> columns;
  EXPECT_EQ(attribute(list, u"LastStatus", u"value", &columns), 1u) << "a hidden item is no item of the list";
  list->release(&ctx, nullptr);
  // Opening the list asked the gate once, and reading names and an attribute did not ask again:
  // what is hidden is settled when the list is made.
  EXPECT_EQ(gate.asked, 1);

  CallCtx root = contextOf("root");
  root.serverServices = ctx.serverServices;
  // The same category is opened for another caller, and the gate sees that caller's context, so
  // the result differs although the component is the same.
  ASSERT_EQ(ctx.serverServices->info->useCategory(&owner, &root, text(u"Counters"), text(u""), 1, 0, &list), HQ_OK);
  ArgCell cells[1] = {};
  RuxArray* out = nullptr;
  cells[0] = ruxArgCell<RUX_ARG_ARRAY_OUT>(&out);
  ASSERT_EQ(rux::callRuntimeInterface(list, &root, kGetNames, cells, 1), HQ_OK);
  EXPECT_EQ(take(out), (std::vector<std::u16string>{u"Busy", u"Calls", u"LastStatus"})) << "nothing is hidden from root";
  list->release(&root, nullptr);
  hqRuxCtxEnd(&root);

  // From here the gate itself fails for alice, after it has already named items to hide.
  gate.answer = HQ_E_PERMISSION_DENIED;
  EXPECT_NE(useCategory(u"Counters", u"", &list), HQ_OK);
  // Its component's end takes the gate too.
  rux::runtime().statistics.removeComponent(&owner);
  EXPECT_EQ(rux::runtime().statistics.itemGate(&owner), nullptr);
  freeStrings();
}

TEST_F(ServerInfoTest, RefusedRequestsHandOutNothing) {
  RuxInterface* list = nullptr;
  EXPECT_EQ(useCategory(u"Statistics", u"", &list), HQ_E_RUX_UNKNOWN_CATEGORY);
  EXPECT_EQ(list, nullptr);
  // A refused request leaves no reference to the component behind.
  EXPECT_EQ(owner.useCount.load(), 1u);
  ASSERT_EQ(useCategory(u"Counters", u"", &list), HQ_OK);
  std::vector<std::u16string> out, more;
  // A request that must be refused on a valid list, with the status it gives. An unknown column is
  // an invalid argument, even next to a known one, while an unknown item name is only reported as
  // not found with 1.
  struct Case {
    const char* label;
    std::function<Status()> request;
    Status expected;
  };
  // The list holds the Counters, so "Owner", which is registered under Information, counts as a
  // name it does not hold.
  const Case cases[] = {
      {"unknown column of GetItems", [&] { return items(list, u"size", &out, &more); }, HQ_E_INVALID_ARG},
      {"unknown column among others", [&] { return attribute(list, u"Busy", u"value,size", &out); },
       HQ_E_INVALID_ARG},
      {"a name the list does not hold", [&] { return attribute(list, u"Owner", u"value", &out); }, 1},
      {"an empty name", [&] { return attribute(list, u"", u"value", &out); }, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.request(), c.expected) << c.label;
    EXPECT_TRUE(out.empty() && more.empty()) << c.label;
  }
  list->release(&ctx, nullptr);
  freeStrings();
}

TEST_F(ServerInfoTest, InformationShowsTheServerStateWhileAHostIsLent) {
  RuxInterface* list = nullptr;
  ASSERT_EQ(useCategory(u"Information", u"", &list), HQ_OK);
  // No host is lent yet, so only the component's own item is there.
  EXPECT_EQ(names(list), std::vector<std::u16string>{u"Owner"});
  list->release(&ctx, nullptr);

  testing::FakeServerHost host;
  rux::runtime().serverAdmin.lendHost(&host);
  // The category is opened again, because the earlier list was made while there was no host.
  ASSERT_EQ(useCategory(u"Information", u"", &list), HQ_OK);
  EXPECT_EQ(names(list), (std::vector<std::u16string>{u"Owner", u"Rux.ServerState"}));
  const std::pair<uint32_t, std::u16string> states[] = {{HQ_SERVER_STATE_RUNNING, u"running"},
                                                        {HQ_SERVER_STATE_PAUSED, u"paused"},
                                                        {HQ_SERVER_STATE_STOPPING, u"stopping"}};
  for (const auto& [state, expected] : states) {
    // The state is changed under the open list, and each reading has to show the word as it is at
    // that moment.
    host.runtime.state = state;
    std::vector<std::u16string> columns;
    ASSERT_EQ(attribute(list, u"Rux.ServerState", u"value,kind", &columns), HQ_OK);
    EXPECT_EQ(columns, (std::vector<std::u16string>{expected, u"text"}));
  }
  list->release(&ctx, nullptr);
  // Only in Information, and filtered like any other item.
  for (const auto& [category, filter] : {std::pair{u"Counters", u""}, std::pair{u"Information", u"Own"}}) {
    ASSERT_EQ(useCategory(category, filter, &list), HQ_OK);
    // Counters is opened unfiltered and Information with "Own", so the state item is absent once
    // because of its category and once because of the filter.
    for (const std::u16string& name : names(list)) EXPECT_NE(name, u"Rux.ServerState");
    list->release(&ctx, nullptr);
  }
  freeStrings();
}

// A component the runtime keeps call figures of shows them among its Counters, read live.
TEST_F(ServerInfoTest, CountersShowTheComponentsCallFigures) {
  ServerInfoRec figures;
  // Attached before the category is opened, as the two extra items come from this record and not
  // from a registration.
  owner.serverInfo = &figures;
  RuxInterface* list = nullptr;
  ASSERT_EQ(useCategory(u"Counters", u"", &list), HQ_OK);
  // The names come sorted by their code units, not in the order of registration: Busy precedes
  // Calls, and Rux.CallTime precedes Rux.Calls because a capital T sorts before a small s.
  EXPECT_EQ(names(list), (std::vector<std::u16string>{u"Busy", u"Calls", u"LastStatus", u"Rux.CallTime",
                                                      u"Rux.Calls"}));
  std::vector<std::u16string> columns;
  ASSERT_EQ(attribute(list, u"Rux.Calls", u"value,kind", &columns), HQ_OK);
  EXPECT_EQ(columns, (std::vector<std::u16string>{u"0", u"count"}));
  // The two calls last 0.25 and 0.000125 seconds, so the list must then show 2 calls and 0.250125
  // seconds in all.
  figures.callEnded(10.0, 10.25);
  figures.callEnded(11.0, 11.000125);
  ASSERT_EQ(attribute(list, u"Rux.Calls", u"value", &columns), HQ_OK);
  EXPECT_EQ(columns, std::vector<std::u16string>{u"2"});
  ASSERT_EQ(attribute(list, u"Rux.CallTime", u"value,kind", &columns), HQ_OK);
  EXPECT_EQ(columns, (std::vector<std::u16string>{u"0.250125", u"seconds"}));
  list->release(&ctx, nullptr);
  // Filtered like any other item, and in Counters only.
  ASSERT_EQ(useCategory(u"Counters", u"Rux.Calls", &list), HQ_OK);
  // The filter "Rux.Calls" does not admit Rux.CallTime, which differs from it after "Rux.Call".
  EXPECT_EQ(names(list), std::vector<std::u16string>{u"Rux.Calls"});
  list->release(&ctx, nullptr);
  ASSERT_EQ(useCategory(u"Information", u"", &list), HQ_OK);
  EXPECT_EQ(names(list), std::vector<std::u16string>{u"Owner"});
  list->release(&ctx, nullptr);
  // The figures are a local of this test while the owner lives on into TearDown, so the pointer is
  // taken back first.
  owner.serverInfo = nullptr;
  freeStrings();
}

TEST_F(ServerInfoTest, OneListServesCallsFromManyThreadsWhileItsCountersMove) {
  RuxInterface* list = nullptr;
  // The filter leaves a single item, so a reader can expect exactly one value in each answer.
  ASSERT_EQ(useCategory(u"Counters", u"Calls", &list), HQ_OK);
  std::atomic<bool> done{false};
  // Adds to the registered variable atomically while the readers run. SetUp registered it with the
  // counter cell flag, and nothing but its address connects it to the list.
  std::thread counting([&] {
    while (!done.load()) __atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED);
  });
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      // The list is shared by the threads, but each has its own context, which also owns the
      // strings and arrays it frees.
      CallCtx own = contextOf("alice");
      RuxString* column = nullptr;
      ASSERT_EQ(hqRuxNewString(&own, 5, &column), HQ_OK);
      std::copy_n(u"value", 5, column->text());
      // Kept per thread: each reader checks only that its own readings do not fall, as the threads
      // are not ordered among each other.
      int64_t seen = 0;
      for (int i = 0; i < 200; ++i) {
        RuxArray* names = nullptr;
        RuxArray* values = nullptr;
        ArgCell cells[3] = {ruxArgCell<RUX_ARG_STRING>(column), ruxArgCell<RUX_ARG_ARRAY_OUT>(&names),
                            ruxArgCell<RUX_ARG_ARRAY_OUT>(&values)};
        if (rux::callRuntimeInterface(list, &own, kGetItems, cells, 3) != HQ_OK || values->count != 1) {
          // Failures are counted in an atomic and checked once after the threads have ended.
          ++wrong;
          continue;
        }
        std::u16string text(values->strings()[0]->text(), values->strings()[0]->units());
        const int64_t now = std::stoll(std::string(text.begin(), text.end()));
        if (now < seen) ++wrong;  // a counter never reads backwards
        seen = now;
        hqRuxFreeArray(&own, RUX_ARRAY_STRING, names);
        hqRuxFreeArray(&own, RUX_ARRAY_STRING, values);
      }
      hqRuxFreeString(&own, column);
      hqRuxCtxEnd(&own);
    });
  for (std::thread& reader : readers) reader.join();
  // Set only after the readers have been joined, so the counter moves during all their readings.
  done = true;
  counting.join();
  EXPECT_EQ(wrong.load(), 0);
  // All threads used the single reference that useCategory gave, so it is released only after they
  // have ended.
  list->release(&ctx, nullptr);
  EXPECT_EQ(owner.useCount.load(), 1u);
  freeStrings();
}

}  // namespace
}  // namespace hq

// The list methods: the filter, which launched servers each list shows, the arrays growing past
// ten rows and cut to the rows, what access security leaves a caller to see, the defined
// servers, and a busy configuration.
#include <algorithm>
#include <functional>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/info/info_arrays.h"
#include "hatcher/core/info/info_filter.h"
#include "hatcher/core/info/tests/info_fixture.h"
#include "hq/hqequ.h"
#include "runtime/guid/guid_text.h"

namespace hq::testing {
namespace {

class InfoLists : public InfoFixture {
 protected:
  // The launched-server table is in key order, which is random: launched lists are compared
  // sorted, the defined servers in their list order.
  static std::vector<std::u16string> servers(const ListedRows& listed, bool sorted = true) {
    std::vector<std::u16string> out;
    for (const auto& row : listed.rows) out.push_back(row.server);
    if (sorted) std::sort(out.begin(), out.end());
    return out;
  }
  static void define(ServerDef* d, char16_t* id, const char16_t* name, char16_t* upper,
                     const char16_t* classId) {
    d->id = id;
    d->idLength = std::char_traits<char16_t>::length(id);
    d->name = const_cast<char16_t*>(name);
    d->nameLength = std::char_traits<char16_t>::length(name);
    d->nameUpper = upper;
    d->nameUpperLength = d->nameLength;
    d->logicalServerName = u"Logical";
    d->logicalServerNameLength = 7;
    d->logicalServerNameUpper = const_cast<char16_t*>(u"LOGICAL");
    d->logicalServerNameUpperLength = 7;
    d->classId = classId;
  }
  ServerDef second_{}, reconnect_{};
};

// Trailing blanks go, one pair of enclosing quotes of a text longer than two units goes, then the
// text is searched without case in the logical server name or the server name.
TEST_F(InfoLists, FilterCases) {
  struct Case {
    const char* what;
    const char16_t* filter;     // null: none
    const char16_t* searched;   // what the filter became
    std::vector<std::u16string> shown;
  } const cases[] = {
      {"none", nullptr, u"", {u"'sales'", u"Payroll", u"WholeSales", u"it's"}},
      {"blanks only", u"   ", u"", {u"'sales'", u"Payroll", u"WholeSales", u"it's"}},
      {"quoted, trailing blanks", u"'sales'  ", u"SALES", {u"'sales'", u"Payroll", u"WholeSales"}},
      {"double quotes", u"\"ROLL\"", u"ROLL", {u"Payroll"}},
      {"two apostrophes stay", u"''", u"''", {}},
      {"a leading blank stays, so no unquoting", u" 'sales'", u" 'SALES'", {}},
      {"a doubled quote inside", u"'it''s'", u"IT'S", {u"it's"}},
      {"unmatched quotes stay", u"'sales\"", u"'SALES\"", {}},
      {"nothing matches", u"zzz", u"ZZZ", {}},
  };
  launch(u"Accounts", u"WholeSales");
  launch(u"Sales Dept", u"Payroll");
  launch(u"", u"it's");
  launch(u"Misc", u"'sales'");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InfoFilter filter;
    ASSERT_EQ(filter.make(state.pool, c.filter ? text(c.filter) : nullptr), HQ_OK);
    EXPECT_EQ(filter.text(), std::u16string_view(c.searched));
    ListedRows listed;
    std::u16string asked = c.filter ? c.filter : u"";
    ASSERT_EQ(listLaunched(shtcInfoListLaunchedServers, c.filter ? &asked : nullptr, &listed), HQ_OK);
    EXPECT_EQ(servers(listed), c.shown);
  }
}

// Launched: not closed, of the current generation, registered, with a process. Abandoned: any
// other with a process; a record of an older generation is never waited for.
TEST_F(InfoLists, EachListShowsItsServers) {
  struct Case {
    const char* what;
    bool process, closed, older, registered;
    bool launched, abandoned;
  } const cases[] = {
      {"running", true, false, false, true, true, false},
      {"no process yet", false, false, false, true, false, false},
      {"closed", true, true, false, true, false, true},
      {"older generation", true, false, true, true, false, true},
      {"older and never registered", true, false, true, false, false, true},
      {"closed and never registered", true, true, false, false, false, false},
      {"current and never registered", true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRec* child = launch(u"Logical", u"Server");
    if (!c.process) child->process = nullptr;
    child->closed = c.closed;
    if (c.older) child->configGeneration = state.generation.load() - 1;
    if (!c.registered) child->registrationConnection.store(0);
    if (!c.registered && child->startSignal) child->startSignal->post(HQ_E_SERVER_ENDED);
    ListedRows launched, abandoned;
    ASSERT_EQ(listLaunched(shtcInfoListLaunchedServers, nullptr, &launched), HQ_OK);
    ASSERT_EQ(listLaunched(shtcInfoListAbandonedServers, nullptr, &abandoned), HQ_OK);
    EXPECT_EQ(launched.rows.size(), c.launched ? 1u : 0u);
    EXPECT_EQ(abandoned.rows.size(), c.abandoned ? 1u : 0u);
    state.launchedServers->hqMapClear();
  }
}

// The arrays start at ten elements, grow by ten, and are cut to the rows at the end.
TEST_F(InfoLists, ArraysGrowByTenAndAreCut) {
  InfoArrays arrays(&ctx, {RUX_ARRAY_STRING, RUX_ARRAY_UUID});
  ASSERT_EQ(arrays.make(InfoArrays::kGrowth), HQ_OK);
  std::vector<uint64_t> sizes;
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(arrays.reserveRow(), HQ_OK);
    ASSERT_EQ(arrays.setString(0, u"x", 1), HQ_OK);
    arrays.commitRow();
    sizes.push_back(arrays.size());
  }
  EXPECT_EQ(sizes.front(), 10u);
  EXPECT_EQ(sizes.back(), 20u);
  RuxArray* names = nullptr;
  RuxArray* ids = nullptr;
  ASSERT_EQ(arrays.handOut({&names, &ids}), HQ_OK);
  EXPECT_EQ(names->count, 11u);
  EXPECT_EQ(ids->count, 11u);
  strings(names);
  hqRuxFreeArray(&ctx, RUX_ARRAY_UUID, ids);
}

// Eleven launched servers: eleven rows, the elements of one index describing one server (its
// names, class, owner and id).
TEST_F(InfoLists, ElevenServersComeBackIndexAligned) {
  def.classId = u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
  std::vector<ChildRec*> children;
  for (int i = 0; i < 11; ++i) {
    std::u16string n(1, char16_t(u'a' + i));
    children.push_back(launch(u"L" + n, u"S" + n, i % 2 ? u"bob" : u"alice"));
  }
  ListedRows listed;
  ASSERT_EQ(listLaunched(shtcInfoListLaunchedServers, nullptr, &listed), HQ_OK);
  ASSERT_TRUE(listed.aligned);
  ASSERT_EQ(listed.rows.size(), 11u);
  Guid classId{};
  ASSERT_EQ(hqGuidFromText16(def.classId, &classId), HQ_OK);
  for (const auto& row : listed.rows) {
    const ChildRec* child = nullptr;
    for (const ChildRec* c : children)
      if (std::memcmp(c->serverUuid, row.id.bytes, 16) == 0) child = c;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(row.logical, u"L" + row.server.substr(1));
    EXPECT_EQ(row.server, std::u16string(child->serverName, child->serverNameLength));
    EXPECT_EQ(row.owner, std::u16string(child->userName, child->userNameLength));
    EXPECT_EQ(std::memcmp(row.classId.bytes, &classId, 16), 0);
  }
}

// A launched server's start signal, watched: the time each wait was given is kept, and `atWait`
// (when set) runs as a wait begins, as a registration that comes while the list waits would.
class WatchedStartSignal final : public EquSignal {
 public:
  WatchedStartSignal(EquSignal* signal, std::function<void()> atWait)
      : signal_(signal), atWait_(std::move(atWait)) {}
  void destroy() override {
    signal_->destroy();
    delete this;
  }
  void post(uint32_t code) override { signal_->post(code); }
  Status wait(int32_t milliseconds) override {
    given.push_back(milliseconds);
    if (atWait_) atWait_();
    return signal_->wait(milliseconds);
  }
  Status postedCode(uint32_t* code) override { return signal_->postedCode(code); }

  std::vector<int32_t> given;  // one entry per wait

 private:
  EquSignal* const signal_;
  const std::function<void()> atWait_;
};

WatchedStartSignal* watchStart(ChildRec* child, std::function<void()> atWait = {}) {
  auto* watched = new WatchedStartSignal(child->startSignal, std::move(atWait));
  child->startSignal = watched;
  return watched;
}

// A server of the current configuration still starting is waited for and shown once it has
// registered; servers that never register are left out, and the call waits at most 500 ms for
// all of them together, not 500 ms for each: once one has used up the time, the rest get none.
TEST_F(InfoLists, StartingServersAreWaitedForWithinOneBudget) {
  constexpr int32_t kBudgetMs = 500;
  ChildRec* late = launch(u"Logical", u"Late");
  late->registrationConnection.store(0);
  WatchedStartSignal* lateStart = watchStart(late, [late] {
    late->registrationConnection.store(kOwnConnection);
    late->startSignal->post(HQ_OK);
  });
  std::vector<WatchedStartSignal*> neverStart;
  for (int i = 0; i < 8; ++i) {
    ChildRec* never = launch(u"Logical", u"Never");
    never->registrationConnection.store(0);
    neverStart.push_back(watchStart(never));
  }
  ListedRows listed;
  ASSERT_EQ(listLaunched(shtcInfoListLaunchedServers, nullptr, &listed), HQ_OK);
  EXPECT_EQ(servers(listed), std::vector<std::u16string>{u"Late"});
  EXPECT_EQ(lateStart->given.size(), 1u);
  int64_t givenToNever = 0;
  for (const WatchedStartSignal* start : neverStart) {
    ASSERT_EQ(start->given.size(), 1u);
    EXPECT_GE(start->given[0], 0);
    givenToNever += start->given[0];
  }
  EXPECT_LE(givenToNever, kBudgetMs) << "servers that never register were each given the budget";
}

// With access security: the owner and an administrator see a server; another caller sees a
// server of the current configuration only with the administer permission on its definition,
// and never one of an older configuration.
TEST_F(InfoLists, AccessSecurityLimitsWhatACallerSees) {
  state.accessSecurity = 1;
  ChildRec* current = launch(u"Logical", u"Current", u"Alice");
  ChildRec* older = launch(u"Logical", u"Older", u"alice");
  older->configGeneration = state.generation.load() - 1;
  (void)current;
  struct Case {
    const char* what;
    const char16_t* user;
    uint8_t administrator;
    bool permitted;  // the administer permission on the definition
    std::vector<std::u16string> launched, abandoned;
  } const cases[] = {
      {"the owner, in another case", u"ALICE", 0, false, {u"Current"}, {u"Older"}},
      {"an administrator", u"root", 1, false, {u"Current"}, {u"Older"}},
      {"another with the permission", u"carol", 0, true, {u"Current"}, {}},
      {"another without it", u"carol", 0, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixedSession caller(c.user, c.administrator);
    caller.grants = [&](uint32_t permission, std::u16string_view reference) {
      return c.permitted && permission == RUX_PERM_ADMINISTER &&
             reference == u"KvtOBJ:ServerComponent/A5X";
    };
    callAs(&caller);
    ListedRows launched, abandoned;
    ASSERT_EQ(listLaunched(shtcInfoListLaunchedServers, nullptr, &launched), HQ_OK);
    ASSERT_EQ(listLaunched(shtcInfoListAbandonedServers, nullptr, &abandoned), HQ_OK);
    EXPECT_EQ(servers(launched), c.launched);
    EXPECT_EQ(servers(abandoned), c.abandoned);
    EXPECT_LE(caller.asked.load(), 2) << "the administrator is asked once per call";
    useRuntimeSession();
  }
}

// The defined servers of every port in list order: reconnect definitions never, a class id that
// is not a GUID text as the zero UUID; with access security, those the caller may read.
TEST_F(InfoLists, DefinedServers) {
  static char16_t upper[] = u"WORKSPACE", upperReports[] = u"REPORTS", upperReconnect[] = u"RECONNECT";
  static char16_t idA[] = u"A5X", idB[] = u"B7Y", idC[] = u"C9Z";
  define(&def, idA, u"Workspace", upper, u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  define(&second_, idB, u"Reports", upperReports, u"not a class id");
  define(&reconnect_, idC, u"Reconnect", upperReconnect, nullptr);
  reconnect_.isReconnect = 1;
  def.next = &second_;
  second_.next = &reconnect_;
  config.serverDefCount = 3;

  ListedRows listed;
  ASSERT_EQ(listDefined(nullptr, &listed), HQ_OK);
  ASSERT_TRUE(listed.aligned);
  EXPECT_EQ(servers(listed, false), (std::vector<std::u16string>{u"Workspace", u"Reports"}));
  ASSERT_EQ(listed.rows.size(), 2u);
  EXPECT_EQ(listed.rows[0].logical, u"Logical");
  EXPECT_EQ(listed.rows[1].classId, RuxUuid{});
  EXPECT_FALSE(listed.rows[0].classId == RuxUuid{});

  std::u16string filter = u"'report'";
  ASSERT_EQ(listDefined(&filter, &listed), HQ_OK);
  EXPECT_EQ(servers(listed), std::vector<std::u16string>{u"Reports"});

  state.accessSecurity = 1;
  FixedSession reader(u"carol");
  reader.grants = [](uint32_t permission, std::u16string_view reference) {
    return permission == RUX_PERM_READ_METADATA && reference == u"KvtOBJ:ServerComponent/B7Y";
  };
  callAs(&reader);
  ASSERT_EQ(listDefined(nullptr, &listed), HQ_OK);
  EXPECT_EQ(servers(listed), std::vector<std::u16string>{u"Reports"});
  EXPECT_TRUE(loggedText(u"Permission denied: Server ReadMetadata", LOG_DEBUG));
  EXPECT_TRUE(loggedText(u"Permission granted: Server ReadMetadata", LOG_DEBUG));
  FixedSession administrator(u"root", 1);
  callAs(&administrator);
  ASSERT_EQ(listDefined(nullptr, &listed), HQ_OK);
  EXPECT_EQ(listed.rows.size(), 2u);
  useRuntimeSession();
  def.next = nullptr;
}

// While a refresh holds the configuration, or when there is none, every list fails at once with
// SHTC_E_CONFIG_BUSY, posted, and every output null.
TEST_F(InfoLists, ABusyConfigurationFailsAtOnce) {
  launch(u"Logical", u"Server");
  for (bool refreshing : {true, false}) {
    SCOPED_TRACE(refreshing ? "a refresh holds the configuration" : "no configuration");
    if (refreshing) {
      ASSERT_EQ(state.configLock->hqLockAcquire(1, 1), HQ_OK);
    } else {
      state.config = nullptr;
    }
    ListedRows launched, abandoned, defined;
    EXPECT_EQ(listLaunched(shtcInfoListLaunchedServers, nullptr, &launched), SHTC_E_CONFIG_BUSY);
    EXPECT_EQ(listLaunched(shtcInfoListAbandonedServers, nullptr, &abandoned), SHTC_E_CONFIG_BUSY);
    EXPECT_EQ(listDefined(nullptr, &defined), SHTC_E_CONFIG_BUSY);
    EXPECT_TRUE(launched.allNull && abandoned.allNull && defined.allNull);
    EXPECT_TRUE(posted(SHTC_E_CONFIG_BUSY));
    if (refreshing) state.configLock->hqLockRelease();
    else state.config = &config;
  }
}

}  // namespace
}  // namespace hq::testing

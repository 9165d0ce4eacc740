// The class description checked against tables written out by hand from the class's reference
// tables: interface rows with their vtable entries, the slot index, the stub variants and the
// argument kinds of every slot.
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/tests/class_under_test.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace hq {
namespace {

using testing::cls;

// Pins how calls find their way into the class: which entry of which interface row leads to which
// slot, and what each slot declares. The tables of later interface versions are built by appending
// to the earlier ones, and the first test walks them against cls and the descriptors. The other
// tests mostly go by slot number, 0 to 47, so a position in kSlots or kKinds is the slot itself.
// The tests only read shared constant tables and need no order among themselves.
struct Entry {
  std::string_view method;  // as the interface table names it
  // The method's index within its interface. It can jump, because declared exceptions take indexes
  // too: LoadBalanceID.Get is 8 and HtcStartServer is 10, with LoadBalanceError at 9 between them.
  int descriptor;
  // The class-wide method number, an index into cls.methods. Several rows can lead to the same
  // slot, as rows 0, 2 and 12 all lead to slot 4 for Ping.
  int slot;
};
using Entries = std::vector<Entry>;

// Takes the left list by value, so the base table stays as it is. The additions must go behind it,
// since entries are compared by position.
Entries operator+(Entries a, const Entries& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Entries kLoadBalance1 = {{"AddLoadBalancer", 3, 0}, {"ServerChanged", 4, 1},
                               {"GetServerProperties", 5, 2}, {"LBInfoChanged", 6, 3},
                               {"Ping", 7, 4}, {"LoadBalanceID.Get", 8, 5},
                               {"HtcStartServer", 10, 6}, {"GetResponseTime", 11, 7}};
// Must stay below kLoadBalance1, which it copies: objects at namespace scope in one file are
// initialized in the order of their definitions. The added entries start at 16 because this
// version declares exceptions at 12 to 15.
const Entries kLoadBalance2 = kLoadBalance1 + Entries{{"AddLoadBalancer_2", 16, 11},
                                                      {"GetRedirectInstance", 17, 12},
                                                      {"GetListenPort", 18, 13}};
const Entries kHatcherInfo1 = {{"ListDefinedServers", 3, 14}, {"ListLaunchedServers", 4, 15},
                               {"ListAbandonedServers", 5, 16}, {"GetSpawnedServer", 6, 17},
                               {"GetPersistentServerAdmin", 7, 18}};
const Entries kActivity1 = {{"ClientIn", 4, 33},           {"ClientOut", 5, 34},
                            {"Cost", 6, 35},               {"ProcessIdentifier", 7, 36},
                            {"GetServerURI", 8, 37},       {"ClientDisconnect", 9, 38},
                            {"ReturnReconnectPort", 10, 39}, {"EndReconnect", 11, 40}};
const Entries kActivity2 = kActivity1 + Entries{{"GetClientUserName", 12, 41}};
const Entries kHatcherAdmin1 = {{"Refresh", 3, 9}, {"KillSpawnedServer", 4, 10}};

struct InterfaceRow {
  std::string_view name;
  std::string_view iid;
  // True for HatcherEvents and LogEvents only. Their entry lists are empty, so no call reaches a
  // slot through them.
  bool outgoing;
  // In vtable order: the entry at position i is reported as vtable entry i + 2.
  Entries entries;
};

// The position here is the row number that the lookups take, so the order counts. Names repeat
// between versions of an interface and only the IID tells them apart: rows 0, 2 and 12 are all
// LoadBalance.
const std::vector<InterfaceRow> kInterfaceRows = {
    {"LoadBalance", "EB9520D2-657A-11D5-8861-00C04F48BC53", false, kLoadBalance1},
    {"HatcherAdministration", "F2AAE3C0-1834-4D07-B83B-1287487083B8", false, kHatcherAdmin1},
    {"LoadBalance", "3C2D4128-6249-48B0-B665-0D865132D905", false, kLoadBalance2},
    {"HatcherInformation", "5E312454-174C-4A70-A677-12203D410E45", false, kHatcherInfo1},
    {"ServerAdministration", "02F3F6A4-DCF5-4463-9A52-763876E98D4B", false,
     {{"ListClients", 6, 19}, {"ResetPerformanceCounters", 7, 20}, {"StopServer", 8, 21},
      {"DeferredStopServer", 9, 22}, {"PauseServer", 10, 23}, {"ContinueServer", 11, 24},
      {"CacheFlush", 12, 25}}},
    {"ServerInformation", "C417A083-3C57-48CB-A506-778C2BBF33EE", false,
     {{"ListCategories", 3, 26}, {"UseCategory", 4, 27}, {"IsAdministrator", 5, 28}}},
    {"ServerLog", "CDF8F021-953B-490F-B76A-99ABF994AB48", false,
     {{"ClearRuxServerAppender", 3, 29}, {"GetRuxServerAppenderView", 4, 30},
      {"GetStreamLogCfg", 5, 31}, {"SetStreamLogCfg", 6, 32}}},
    {"LaunchedServerActivity", "62CBC56B-1C4B-4EF6-B777-E3349E78F4C6", false, kActivity1},
    {"LaunchedServerActivity", "4B56C75B-165B-4CC9-B2E8-161AF7DA8D95", false, kActivity2},
    {"HatcherInformation", "DE2AA302-017D-47F0-8ABE-C5C21E5730C4", false,
     kHatcherInfo1 + Entries{{"GetClusterInstance", 10, 42}, {"ListClusters", 11, 43}}},
    {"LoadBalanceAdministration", "CFC00E65-89C1-4CE5-9983-3E5053AD827C", false,
     {{"GetRunningInstances", 3, 44}}},
    {"HatcherAdministration", "57CCF9E0-4A9E-4B72-BC5A-3A8CB8938883", false,
     kHatcherAdmin1 + Entries{{"RefreshApplicationServer", 7, 45}}},
    {"LoadBalance", "7E1C768E-4FB0-4314-99CF-06F0FB90115F", false,
     kLoadBalance2 + Entries{{"GetRedirectInstanceByResource", 19, 46}}},
    {"LaunchedServerActivity", "D5B7A29C-CE4E-11E8-8444-005056B2EAFC", false,
     kActivity2 + Entries{{"GetListenParameters", 14, 47}}},
    {"HatcherEvents", "C45D6299-73D7-4D5F-9FB6-309B321D1B57", true, {}},
    {"LogEvents", "6C7FA763-2FAD-404C-B6AD-4AFEFC779C72", true, {}},
};

// Cuts at the first dot only, so "LoadBalance.LoadBalanceID.Get" gives "LoadBalanceID.Get".
// Without a dot, npos + 1 wraps to 0 and the whole path comes back.
std::string_view methodOf(std::string_view path) { return path.substr(path.find('.') + 1); }

TEST(ServerHatcherDesc, InterfaceRowsMatchTheInterfaceTable) {
  // An assertion rather than an expectation, because the loop below indexes both tables by the
  // same row.
  ASSERT_EQ(cls.interfaces.size(), kInterfaceRows.size());
  size_t total = 0;
  for (size_t row = 0; row < kInterfaceRows.size(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const InterfaceRow& want = kInterfaceRows[row];
    const RuxInterfaceDesc& itf = cls.interfaces[row];
    EXPECT_EQ(itf.name, want.name);
    EXPECT_TRUE(itf.iid == ruxUuidFromText(want.iid));
    EXPECT_EQ(itf.outgoing, want.outgoing);
    ASSERT_EQ(ruxEntryCount(cls, row), want.entries.size());
    for (size_t i = 0; i < want.entries.size(); ++i) {
      SCOPED_TRACE("vtable entry " + std::to_string(i + 2));
      RuxEntryDesc got = ruxEntryAt(cls, row, i);
      EXPECT_EQ(got.index, want.entries[i].descriptor);
      // Stops the test on a wrong slot before it is used as an index into cls.methods.
      ASSERT_EQ(got.slot, want.entries[i].slot);
      const RuxMethodDesc& method = cls.methods[got.slot];
      // Either name may match, because neither covers all entries: AddLoadBalancer_2 is found only
      // as a trace name, its path ending in AddLoadBalancer, and LoadBalanceID.Get only in the
      // path, its trace name being LoadBalanceIDGet.
      EXPECT_TRUE(want.entries[i].method == method.traceName ||
                  want.entries[i].method == methodOf(method.path))
          << method.path;
      // The lookup from method index to slot must agree with the walk by position.
      EXPECT_EQ(ruxSlotAt(cls, row, got.index), got.slot);
      // A descriptor repeats its own row, index and slot, so one filed under the wrong place shows
      // in the checks that follow.
      const RuxMethodDescriptor* d = ShtcDescriptors::at(row, got.index);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->row, row);
      EXPECT_EQ(d->index, got.index);
      EXPECT_EQ(d->slot, got.slot);
    }
    total += want.entries.size();
  }
  // Rows 0 to 13 give 8 + 2 + 11 + 5 + 7 + 3 + 4 + 8 + 9 + 7 + 1 + 3 + 12 + 10, and the two event
  // rows none. Entries that versions share count once per row, which is why the sum exceeds the 48
  // slots.
  EXPECT_EQ(total, 90u);
}

// The edge cases the interface table calls out.
TEST(ServerHatcherDesc, NamedEntryCases) {
  // The last argument is a position in the row's entry list, not a method index: position 6 holds
  // index 10.
  EXPECT_EQ(ruxEntryAt(cls, 0, 6).index, 10);  // HtcStartServer via row 0: 10, not 9
  EXPECT_EQ(ruxEntryAt(cls, 0, 6).slot, 6);
  EXPECT_EQ(ruxEntryAt(cls, 4, 2).slot, 21);  // StopServer: vtable entry 4
  EXPECT_EQ(ruxEntryAt(cls, 4, 3).slot, 22);  // DeferredStopServer: vtable entry 5
  // Ping through rows 0 and 12: one slot, two descriptors.
  EXPECT_EQ(ruxSlotAt(cls, 0, 7), 4);
  EXPECT_EQ(ruxSlotAt(cls, 12, 7), 4);
  // A descriptor records its row, so two rows that share a slot cannot share a descriptor.
  EXPECT_NE(ShtcDescriptors::at(0, 7), ShtcDescriptors::at(12, 7));
  // The runtime's own indexes and the declared exceptions name no slot.
  for (uint16_t index : {0, 1, 2, 9, 12, 13, 14, 15}) EXPECT_EQ(ruxSlotAt(cls, 12, index), -1);
  // Row 0 ends at index 11 and the last row is 15, so the first lookup misses by index and the
  // second by row; both must answer null.
  EXPECT_EQ(ShtcDescriptors::at(0, 20), nullptr);
  EXPECT_EQ(ShtcDescriptors::at(16, 0), nullptr);
  // Slot 8 is reached through no interface.
  for (size_t row = 0; row < cls.interfaces.size(); ++row)
    for (size_t i = 0; i < ruxEntryCount(cls, row); ++i) EXPECT_NE(ruxEntryAt(cls, row, i).slot, 8);
}

TEST(ServerHatcherDesc, ExceptionsStandInTheGaps) {
  // Asserted because the next lines dereference the result.
  ASSERT_NE(ruxExceptionAt(cls, 0, 9), nullptr);
  EXPECT_EQ(ruxExceptionAt(cls, 0, 9)->name, "LoadBalanceError");
  EXPECT_EQ(ruxExceptionAt(cls, 0, 9)->code, 0x8004700au);
  EXPECT_EQ(ruxExceptionAt(cls, 0, 12), nullptr);  // version 1 has no 12 to 15
  const char* v2[] = {"PeerNotParent", "ProcessShutdown", "lbNoReconnectPortsAvailable",
                      "lbServerInUse"};
  // These rows are the later versions of LoadBalance. The names in v2 stand in index order from
  // 12, so PeerNotParent is 12 and lbServerInUse is 15.
  for (size_t row : {2u, 12u})
    for (uint16_t i = 0; i < 4; ++i) {
      ASSERT_NE(ruxExceptionAt(cls, row, 12 + i), nullptr);
      EXPECT_EQ(ruxExceptionAt(cls, row, 12 + i)->name, v2[i]);
    }
  EXPECT_EQ(ruxExceptionAt(cls, 12, 9)->name, "LoadBalanceError");  // inherited from version 1
}

// The slot index: logger path and authorization gate of every slot.
struct SlotRow {
  std::string_view path;
  // When true, the session is asked about the caller first, and a caller it does not admit is
  // refused before the method runs.
  bool gate;
};
// The position is the slot number. Slots 0 and 11 have the same path, so a path alone does not
// identify a slot. Slot 8 has its line here although no interface row leads to it.
const SlotRow kSlots[48] = {
    {"LoadBalance.AddLoadBalancer", false},
    {"LoadBalance.ServerChanged", false},
    {"LoadBalance.GetServerProperties", false},
    {"LoadBalance.LBInfoChanged", false},
    {"LoadBalance.Ping", false},
    {"LoadBalance.LoadBalanceID.Get", false},
    {"LoadBalance.HtcStartServer", false},
    {"LoadBalance.GetResponseTime", false},
    {"LogEvents.StartServer", false},
    {"HatcherAdministration.Refresh", true},
    {"HatcherAdministration.KillSpawnedServer", true},
    {"LoadBalance.AddLoadBalancer", false},
    {"LoadBalance.GetRedirectInstance", false},
    {"LoadBalance.GetListenPort", false},
    {"HatcherInformation.ListDefinedServers", false},
    {"HatcherInformation.ListLaunchedServers", false},
    {"HatcherInformation.ListAbandonedServers", false},
    {"HatcherInformation.GetSpawnedServer", false},
    {"HatcherInformation.GetPersistentServerAdmin", false},
    {"ServerAdministration.ListClients", true},
    {"ServerAdministration.ResetPerformanceCounters", true},
    {"ServerAdministration.StopServer", true},
    {"ServerAdministration.DeferredStopServer", true},
    {"ServerAdministration.PauseServer", true},
    {"ServerAdministration.ContinueServer", true},
    {"ServerAdministration.CacheFlush", true},
    {"ServerInformation.ListCategories", false},
    {"ServerInformation.UseCategory", false},
    {"ServerInformation.IsAdministrator", false},
    {"ServerLog.ClearRuxServerAppender", true},
    {"ServerLog.GetRuxServerAppenderView", true},
    {"ServerLog.GetStreamLogCfg", true},
    {"ServerLog.SetStreamLogCfg", true},
    {"LaunchedServerActivity.ClientIn", false},
    {"LaunchedServerActivity.ClientOut", false},
    {"LaunchedServerActivity.Cost", false},
    {"LaunchedServerActivity.ProcessIdentifier", false},
    {"LaunchedServerActivity.GetServerURI", false},
    {"LaunchedServerActivity.ClientDisconnect", false},
    {"LaunchedServerActivity.ReturnReconnectPort", false},
    {"LaunchedServerActivity.EndReconnect", false},
    {"LaunchedServerActivity.GetClientUserName", false},
    {"HatcherInformation.GetClusterInstance", false},
    {"HatcherInformation.ListClusters", false},
    {"LoadBalanceAdministration.GetRunningInstances", true},
    {"HatcherAdministration.RefreshApplicationServer", true},
    {"LoadBalance.GetRedirectInstanceByResource", false},
    {"LaunchedServerActivity.GetListenParameters", false},
};

TEST(ServerHatcherDesc, SlotIndexPathsGatesAndTraceNames) {
  ASSERT_EQ(cls.methods.size(), 48u);
  for (size_t s = 0; s < 48; ++s) {
    SCOPED_TRACE("slot " + std::to_string(s));
    const RuxMethodDesc& m = cls.methods[s];
    EXPECT_EQ(m.path, kSlots[s].path);
    EXPECT_EQ(m.gate, kSlots[s].gate);
    // A trace name is the method part of the path with two exceptions: the getter in slot 5 loses
    // its dot, and slot 11 gets a suffix that sets it apart from slot 0.
    std::string_view name = s == 5 ? "LoadBalanceIDGet" : s == 11 ? "AddLoadBalancer_2"
                                                                  : methodOf(kSlots[s].path);
    EXPECT_EQ(m.traceName, name);
  }
}

TEST(ServerHatcherDesc, StubVariants) {
  using V = RuxStubVariant;
  // Building a set drops a number repeated within one list, so a repeat cannot make up for a
  // missing slot in the count below.
  auto slots = [](std::initializer_list<int> list) { return std::set<int>(list); };
  const std::vector<std::pair<V, std::set<int>>> variants = {
      {V::kPlain, slots({1,  2,  3,  4,  6,  7,  9,  10, 12, 13, 14, 15, 16, 19, 20, 21, 22,
                         23, 24, 25, 26, 28, 29, 31, 32, 43, 44, 45, 46})},
      {V::kNoHold, slots({5})},
      {V::kInterfaceArgument, slots({0, 11})},
      {V::kInterfaceResult, slots({17, 18, 27, 30, 42})},
      {V::kActivity, slots({33, 34, 35, 36, 37, 38, 39, 40, 41, 47})},
      {V::kNone, slots({8})},
  };
  size_t covered = 0;
  for (const auto& [variant, members] : variants) {
    covered += members.size();
    for (int s : members) EXPECT_EQ(cls.methods[s].stub, variant) << "slot " << s;
  }
  // The sets hold 29 + 1 + 2 + 5 + 10 + 1 slots. A slot listed under two variants would already
  // fail in the loop, since a method has one stub, so a sum of 48 means that none is left out.
  EXPECT_EQ(covered, 48u);
}

// Argument kinds in declaration order, as the per-slot parameter tables give them (cell type
// codes), with the element kinds of arrays after a slash.
const char* const kKinds[48] = {
    "16",          "10",          "26",          "10 6 10",  "10",         "26",
    "10 6 18 29",  "10 25",       "local",       "",         "13",         "10 16",
    "10 11/10 26 26 22",          "10 22",       "10 27/10 27/10 27/18",
    "10 27/10 27/10 27/18 27/10 27/18",          "10 27/10 27/10 27/18 27/10 27/18",
    "13 32",       "10 32",       "27/10 27/10 27/19",       "",         "",
    "",            "",            "",            "",         "27/10",    "10 10 32",
    "18",          "",            "10 32",       "27/4",     "11/4",     "13 10",
    "13 10",       "13 6",        "13 33",       "13 13 26", "13 13",    "13 6",
    "13",          "13 26",       "10 32",       "27/10",    "10 27/10 27/18",
    "10 2",        "10 10 11/10 26 26 22",       "13 27/10",
};

// Spells a method's parameters the way kKinds does, so that a mismatch prints both lists in
// readable form. A method without parameters gives an empty string. The direction of each
// parameter is checked on the way; a failure there is recorded and the string is still built.
std::string kindsOf(const RuxMethodDesc& m) {
  std::string out;
  for (size_t i = 0; i < m.paramCount(); ++i) {
    const RuxParamDesc& p = m.params[i];
    if (!out.empty()) out += ' ';
    out += p.kind == RUX_ARG_LOCAL ? "local" : std::to_string(p.kind);
    // An element kind of zero means that the parameter has none, so the slash is left out: 10
    // stays "10", while 27 with element 4 becomes "27/4".
    if (p.element) out += "/" + std::to_string(p.element);
    // Local parameters, kinds below 17 and RUX_ARG_I64 must be inputs and all others outputs. Kind
    // 10, for example, falls under the range and is an input.
    EXPECT_EQ(p.direction(), p.kind == RUX_ARG_LOCAL || p.kind < 17 || p.kind == RUX_ARG_I64
                                 ? RUX_DIR_IN
                                 : RUX_DIR_OUT);
  }
  return out;
}

TEST(ServerHatcherDesc, ArgumentKindsOfEverySlot) {
  for (size_t s = 0; s < 48; ++s) EXPECT_EQ(kindsOf(cls.methods[s]), kKinds[s]) << "slot " << s;
}

TEST(ServerHatcherDesc, TraceFormsAndDeclaredInterfaces) {
  for (size_t s = 0; s < 48; ++s) {
    // Slot 5 is the LoadBalanceID getter and slot 47 is GetListenParameters; the other 46 slots
    // use the full form.
    RuxTraceForm want = s == 5 ? RuxTraceForm::kGetter
                        : s == 47 ? RuxTraceForm::kHidden
                                  : RuxTraceForm::kFull;
    EXPECT_EQ(cls.methods[s].trace, want) << "slot " << s;
  }
  // Compares the IIDs by value, not by address. Each call must declare the version of LoadBalance
  // that it belongs to: row 0 for slot 0, row 2 for slot 11, where the interface is the second
  // parameter.
  EXPECT_TRUE(*cls.methods[0].params[0].declared == cls.interfaces[0].iid);   // LoadBalance_1_0
  EXPECT_TRUE(*cls.methods[11].params[1].declared == cls.interfaces[2].iid);  // LoadBalance_1_1
  // The label keeps the separators around the name, a leading space and an equals sign, and name()
  // gives the bare word.
  EXPECT_EQ(cls.methods[4].params[0].label, " hatcherID=");
  EXPECT_EQ(cls.methods[4].params[0].name(), "hatcherID");
  // A null input array becomes an empty one in these slots only.
  for (size_t s = 0; s < 48; ++s) {
    bool any = false;
    for (const RuxParamDesc& p : cls.methods[s].params) any = any || p.emptyWhenNull;
    // These are GetRedirectInstance, SetStreamLogCfg and GetRedirectInstanceByResource, the same
    // three slots that kKinds shows with an input array (11/10 or 11/4). A new slot that takes one
    // has to be decided here as well.
    EXPECT_EQ(any, s == 12 || s == 32 || s == 46) << "slot " << s;
  }
}

}  // namespace
}  // namespace hq

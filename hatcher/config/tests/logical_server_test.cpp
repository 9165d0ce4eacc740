// The logical server of a server definition: found or made, its attributes, counts and
// application-server context, and the rollback of one made for a server that then fails.
#include <string>

#include "hatcher/config/server_def_logical_server.h"
#include "hatcher/config/tests/config_fixture.h"
#include "hatcher/config/tests/options_builder.h"

namespace hq::testing {
namespace {

// "a.b.c" as a x 1,000,000 + b x 1,000 + c.
class DottedVersions final : public VersionNumberConverter {
 public:
  // Each of the first two dots moves on to the next part; a third dot falls through to the digit
  // test and is refused. Parts that are not given stay 0, so "2" gives 2000000 and "1.9.9" gives
  // 1009009. On refusal the number is left unwritten.
  Status parse(const char16_t* text, uint64_t length, uint32_t, uint32_t* number) override {
    uint32_t parts[3] = {}, part = 0;
    for (uint64_t i = 0; i < length; ++i) {
      if (text[i] == u'.' && part < 2) ++part;
      else if (text[i] >= u'0' && text[i] <= u'9') parts[part] = parts[part] * 10 + (text[i] - u'0');
      else return HQ_E_INVALID_ARG;
    }
    *number = parts[0] * 1000000 + parts[1] * 1000 + parts[2];
    return HQ_OK;
  }
  // The inverse of parse: 1009009 splits into 1, 1009 % 1000 = 9 and 9, giving "1.9.9". Text
  // longer than the capacity is cut without an error, and no terminator is written.
  Status format(uint32_t number, char16_t* buffer, uint64_t capacity, uint64_t* length, uint32_t) override {
    std::string text = std::to_string(number / 1000000) + "." + std::to_string(number / 1000 % 1000) + "." +
                       std::to_string(number % 1000);
    *length = std::min<uint64_t>(text.size(), capacity);
    for (uint64_t i = 0; i < *length; ++i) buffer[i] = text[i];
    return HQ_OK;
  }
};

// Runs shtcServerDefLogicalServer on option objects built in memory. The servers in servers_ own
// the outcome: destroying them has to bring every count in the config back to zero.
class LogicalServer : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // UsageVersion texts become numbers through this converter, so expected values follow its
    // arithmetic.
    state.versions = &versions;
  }
  void TearDown() override {
    // Destroying the servers must also take down the logical servers and application servers made
    // for them, so every test here checks the release path as well. This has to come before the
    // base TearDown, which clears the kernel and the fixture pointer.
    for (ServerDef* def : servers_) def->destroy(def);
    EXPECT_EQ(config.logicalServerCount, 0);
    EXPECT_EQ(config.appServerCount, 0);
    EXPECT_EQ(config.clusterCount, 0);
    EXPECT_EQ(config.sacsCount, 0);
    ConfigFixture::TearDown();
  }

  TypedOptionGroup* object(std::u16string id, std::vector<TypedOption*> attributes) {
    return options.group(std::move(id), 35, std::move(attributes));
  }
  TypedOption* attr(uint32_t id, std::u16string name, TypedValue* value) {
    return options.option(id, std::move(name), {value});
  }
  TypedOption* name(std::u16string text) { return attr(4, u"Name", options.text(std::move(text))); }
  // A null group gives a reference that carries only the id, as when the object itself was not
  // delivered.
  TypedOption* ref(TypedOptionGroup* logicalServer, std::u16string id) {
    return options.option(36, u"LogicalServerRefID", {options.reference(logicalServer, std::move(id))});
  }
  // A server whose logical server is read from ref; kept for teardown unless refused.
  ServerDef* serve(const char16_t* id, TypedOption* reference, Status expected = HQ_OK, uint8_t expectOk = 1) {
    ServerDef* def = addServer(nullptr, id);
    // Starts at 1 so that a refusal shows as a change to 0. The status and this flag are separate
    // results: a server can be refused while the call returns HQ_OK.
    uint8_t ok = 1;
    EXPECT_EQ(shtcServerDefLogicalServer(&config, def, reference, 0, &ok, &sink), expected);
    EXPECT_EQ(ok, expectOk);
    // The server is kept whatever the outcome, so TearDown destroys it.
    servers_.push_back(def);
    return def;
  }
  static std::u16string text(const char16_t* t, uint64_t n) { return t ? std::u16string(t, n) : u"<none>"; }

  DottedVersions versions;
  OptionsBuilder options;
  std::vector<ServerDef*> servers_;
};

TEST_F(LogicalServer, SecondServerSharesTheFoundLogicalServersTexts) {
  TypedOptionGroup* pool = object(u"LS1", {name(u"Pool"), attr(10, u"ClassIdentifier", options.text(u"CLS"))});
  ServerDef* a = serve(u"A", ref(pool, u"LS1"));
  ServerDef* b = serve(u"B", ref(nullptr, u"ls1"));  // found by id, without its object
  ASSERT_EQ(config.logicalServerCount, 1);
  LogicalServerDef* ls = config.logicalServers[0];
  EXPECT_EQ(ls->serverCount, 2);
  EXPECT_EQ(a->logicalServer, ls);
  // These compare pointers, not characters: the second server uses the logical server's own
  // storage, so its texts are valid only as long as that record.
  EXPECT_EQ(b->logicalServerName, ls->name);
  EXPECT_EQ(b->classId, ls->classId);
  EXPECT_NE(a->logicalServerName, ls->name);  // the first server's own copy
  EXPECT_EQ(text(ls->name, ls->nameLength), u"Pool");
  EXPECT_EQ(ls->usable, 1);
}

TEST_F(LogicalServer, ReferenceWithoutObjectLeavesTheServerAlone) {
  // A reference that finds neither a record nor an object is no error: the call returns HQ_OK with
  // the flag still 1, and only a warning is logged.
  ServerDef* def = serve(u"A", ref(nullptr, u"LS9"));
  EXPECT_EQ(def->logicalServer, nullptr);
  EXPECT_TRUE(logged(SHTC_MSG_AUTH_232, LOG_WARN));
}

TEST_F(LogicalServer, UsageVersionTwoOrLaterRefusesTheServer) {
  TypedOptionGroup* ls = object(u"LS1", {name(u"New"), attr(105, u"UsageVersion", options.text(u"2.0.0"))});
  // "2.0.0" parses to 2000000 and is refused through the flag, not the status. No logical server
  // may remain from the attempt.
  serve(u"A", ref(ls, u"LS1"), HQ_OK, 0);
  EXPECT_EQ(config.logicalServerCount, 0);
  EXPECT_TRUE(logged(SHTC_MSG_AUTH_10B, LOG_ERROR));
  // "1.9.9" parses to 1009009, below 2000000, so this server is accepted.
  TypedOptionGroup* old = object(u"LS2", {name(u"Old"), attr(105, u"UsageVersion", options.text(u"1.9.9"))});
  serve(u"B", ref(old, u"LS2"));
  EXPECT_EQ(config.logicalServers[0]->usageVersion, 1009009u);
}

// One row: the package and list given as attributes, and the list expected on the logical server.
struct SecurityCase {
  const char* name;
  const char16_t* package;  // null: none
  const char16_t* list;     // null: none
  const char16_t* expectedList;
};

// The package name is matched in any case. A list that was given is kept, and a package other than
// negotiate gets no default.
TEST_F(LogicalServer, NegotiateWithoutListGetsTheDefaultList) {
  const SecurityCase cases[] = {
      {"negotiate", u"negotiate", nullptr, u"Kerberos, NTLM"},
      {"negotiate with list", u"Negotiate", u"NTLM", u"NTLM"},
      {"kerberos", u"Kerberos", nullptr, u"<none>"},
  };
  int n = 0;
  for (const SecurityCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the ids LS0, LS1 and LS2. With a shared id, the later cases would find the first
    // case's logical server instead of making their own.
    std::u16string id = u"LS" + std::u16string(1, char16_t(u'0' + n++));
    std::vector<TypedOption*> attributes{name(id)};
    if (c.package) attributes.push_back(attr(88, u"SecurityPackage", options.text(c.package)));
    if (c.list) attributes.push_back(attr(98, u"SecurityPackageList", options.text(c.list)));
    ServerDef* def = serve(id.c_str(), ref(object(id, attributes), id));
    LogicalServerDef* ls = def->logicalServer;
    EXPECT_EQ(text(ls->securityPackageList, ls->securityPackageListLength), c.expectedList);
    EXPECT_EQ(ls->hasSecurityPackage, c.package ? 1 : 0);
  }
}

TEST_F(LogicalServer, LoadBalancingRoleCountsAndAnUpdateWithoutItUncounts) {
  TypedOptionGroup* cluster = object(u"LS1", {name(u"Cluster"), attr(37, u"TransformRole", options.word(u"Load Balancing", 2)),
                                              attr(89, u"EnableSACS", options.boolean(true))});
  ServerDef* def = serve(u"A", ref(cluster, u"LS1"));
  EXPECT_EQ(config.clusterCount, 1);
  EXPECT_EQ(config.sacsCount, 1);
  // Same id, but without the role and EnableSACS, so the update finds the existing record and has
  // to take back both counts.
  TypedOptionGroup* plain = object(u"LS1", {name(u"Cluster")});
  uint8_t ok = 1;
  // The 1 marks this as an update of a server that already has its logical server; serve passes 0.
  ASSERT_EQ(shtcServerDefLogicalServer(&config, def, ref(plain, u"LS1"), 1, &ok, &sink), HQ_OK);
  EXPECT_EQ(config.clusterCount, 0);
  EXPECT_EQ(config.sacsCount, 0);
  // Masking with the whole constant and comparing against it requires all of its bits to be set.
  EXPECT_EQ(def->changes & SHTC_SD_CHANGED_BALANCING, SHTC_SD_CHANGED_BALANCING);
  EXPECT_EQ(def->logicalServer->serverCount, 1);  // not added twice
}

TEST_F(LogicalServer, GridAlgorithmWithGridLaunchChoosesTheGridLauncher) {
  TypedOptionGroup* grid = object(u"LS1", {name(u"Grid"), attr(39, u"BalancingAlgorithm", options.text(u"HQPICKGRID")),
                                           attr(84, u"LBClusterTimeout", options.number(30)),
                                           attr(124, u"GridLaunch", options.boolean(true))});
  ServerDef* a = serve(u"A", ref(grid, u"LS1"));
  EXPECT_EQ(a->logicalServer->gridLaunch, 1);
  EXPECT_EQ(a->logicalServer->gridSelected, 1);
  // The cluster timeout given on the logical server arrives at the server itself.
  EXPECT_EQ(a->availabilityTimeout, 30);
  EXPECT_EQ(a->launchCtor, &oblsGridCreate);
  EXPECT_EQ(a->flags & SHTC_SD_REMAKE_LAUNCH, SHTC_SD_REMAKE_LAUNCH);
  // B brings no object, so its launcher can only come from what the record kept when A was read.
  ServerDef* b = serve(u"B", ref(nullptr, u"LS1"));
  EXPECT_EQ(b->launchCtor, &oblsGridCreate);
}

TEST_F(LogicalServer, PooledByClassInAnyCaseOrBySsPool) {
  // The identifier is written in lower case here to show that its case does not matter.
  ServerDef* byClass = serve(u"A", ref(object(u"LS1", {name(u"P1"), attr(10, u"ClassIdentifier",
                                                       options.text(u"620963ee-32bf-4128-bf5f-4b0df8ff90eb"))}), u"LS1"));
  ServerDef* bySsPool = serve(u"B", ref(object(u"LS2", {name(u"P2"), attr(128, u"SSPool", options.text(u"x"))}), u"LS2"));
  ServerDef* plain = serve(u"C", ref(object(u"LS3", {name(u"P3")}), u"LS3"));
  EXPECT_EQ(byClass->logicalServer->pooled, 1);
  EXPECT_EQ(bySsPool->logicalServer->pooled, 1);
  EXPECT_EQ(plain->logicalServer->pooled, 0);
}

TEST_F(LogicalServer, ServersOfOneServerContextShareOneAppServer) {
  TypedOptionGroup* context = options.group(u"CTX1", 0, {name(u"SASApp")});
  // Makes a new option on each call, but all of them point at the one context group, so both
  // logical servers name the same CTX1.
  auto contextRef = [&] { return options.option(126, u"ServerContextRefID", {options.reference(context, u"CTX1")}); };
  ServerDef* a = serve(u"A", ref(object(u"LS1", {name(u"One"), contextRef()}), u"LS1"));
  ServerDef* b = serve(u"B", ref(object(u"LS2", {name(u"Two"), contextRef()}), u"LS2"));
  ASSERT_NE(a->logicalServer->appServer, nullptr);
  EXPECT_EQ(a->logicalServer->appServer, b->logicalServer->appServer);
  EXPECT_EQ(config.appServerCount, 1);
  AppServerRec* app = config.appServers[0];
  // The shared record lists both logical servers, so it has to outlive whichever of them goes
  // first.
  EXPECT_EQ(app->logicalServerCount, 2);
  EXPECT_EQ(text(app->name, app->nameLength), u"SASApp");
}

// A failure after the logical server was made takes back what it counted and leaves no record
// behind for a later server to find.
TEST_F(LogicalServer, FailureRollsBackTheLogicalServerItMade) {
  TypedOptionGroup* cluster = object(u"LS1", {name(u"Cluster"), attr(37, u"TransformRole", options.word(u"LoadBalance", 2)),
                                              attr(89, u"EnableSACS", options.boolean(true)),
                                              attr(88, u"SecurityPackage", options.text(u"Kerberos"))});
  // Allocations: the server's name copy, the array, the record, its id, its name, then the
  // package copy, which fails after the counts were raised.
  ServerDef* def = addServer(nullptr, u"A");
  // Registered by hand because serve is not used here; the server still has to be destroyed after
  // the failed call.
  servers_.push_back(def);
  TypedOption* reference = ref(cluster, u"LS1");
  uint8_t ok = 1;
  // Counting starts here, so what addServer allocated is not included. A new allocation ahead of
  // the package copy would move the failure to an earlier step, and this number would have to
  // change with it.
  configPool.failAllocation(6);
  EXPECT_EQ(shtcServerDefLogicalServer(&config, def, reference, 0, &ok, &sink), HQ_E_NOMEM);
  // Zero switches the failure off, so the later serve can allocate again.
  configPool.failAllocation(0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(def->logicalServer, nullptr);
  EXPECT_EQ(config.logicalServerCount, 0);
  EXPECT_EQ(config.clusterCount, 0);
  EXPECT_EQ(config.sacsCount, 0);
  // The failure must be reported exactly once, not again by each level it passes through.
  EXPECT_EQ(sink.ids(), std::vector<uint32_t>{HQ_E_NOMEM});
  EXPECT_TRUE(logged(SHTC_MSG_AUTH_33B, LOG_ERROR));
  // The same object now succeeds. A count of 1 rather than 2 shows that nothing was left over from
  // the failed attempt.
  ServerDef* again = serve(u"B", ref(cluster, u"LS1"));
  EXPECT_EQ(config.clusterCount, 1);
  EXPECT_EQ(again->logicalServer->serverCount, 1);
}

// The parse gives up the only server of a logical server it just made (a later check failed):
// its destroy takes the logical server along, and the next server of the same logical server gets
// a new, whole one instead of the torn-down record.
TEST_F(LogicalServer, GivenUpServerLeavesNoTornDownLogicalServerBehind) {
  TypedOptionGroup* cluster = object(u"LS1", {name(u"Cluster"), attr(37, u"TransformRole", options.word(u"LoadBalance", 2))});
  ServerDef* first = serve(u"A", ref(cluster, u"LS1"));
  // The test destroys this server itself, so it must leave the list or TearDown would destroy it a
  // second time.
  servers_.pop_back();
  // Kept only to compare addresses; the record is gone after the destroy below and must not be
  // read through this pointer.
  LogicalServerDef* made = first->logicalServer;
  ASSERT_EQ(first->destroy(first), HQ_OK);
  EXPECT_EQ(config.logicalServerCount, 0);
  EXPECT_EQ(config.clusterCount, 0);
  ServerDef* second = serve(u"B", ref(cluster, u"LS1"));
  EXPECT_NE(second->logicalServer, made);
  // The first server's share was taken back, so the new logical server brings the count to 1.
  EXPECT_EQ(config.clusterCount, 1);
  EXPECT_EQ(text(second->logicalServer->name, second->logicalServer->nameLength), u"Cluster");
}

}  // namespace
}  // namespace hq::testing

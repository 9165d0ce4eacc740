// Hatcher settings, server definition parse and admission, queue definitions: table-driven cases
// over small configurations.
#include <map>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/build/server_admission.h"
#include "hatcher/config/build/server_def_parse.h"
#include "hatcher/config/build/tests/build_fixture.h"
#include "hatcher/config/tests/options_builder.h"
#include "hq/identity_service.h"
#include "hq/socket_service.h"

namespace hq::testing {
namespace {

// Resolves names from the fixed map below, so port cases do not depend on the services of the
// machine. Two names share 8592 and one has 8591, which lets a test tell an agreeing service from
// a differing one.
class ServiceTable final : public SocketService {
 public:
  Status servicePort(const char16_t* name, uint32_t length, uint16_t* port, uint32_t) override {
    auto found = ports.find(std::u16string(name, length));
    if (found == ports.end()) return HQ_E_VALUE_NOT_FOUND;
    *port = found->second;
    return HQ_OK;
  }
  std::map<std::u16string, uint16_t> ports{{u"opsvc", 8592}, {u"wssvc", 8591}, {u"other", 8592}};
};

// Logons succeed for the password "right"; the identity in force is named "user" of "HOST".
class IdentityDouble final : public IdentityService {
 public:
  // Made with new in hqIdCallerCred and owned from then on by whoever receives it; release is what
  // ends it.
  class Credential final : public SecurityCredential {
   public:
    void release() override { delete this; }
  };
  Status hqIdLogon(uint32_t, const LogonRecord* login, uint32_t, StatusSink*) override {
    ++logons;
    // The password is read by its stated length, so the comparison does not depend on a NUL after
    // it. A failed logon is counted in logons too.
    return std::u16string(login->password, login->passwordLength) == u"right" ? HQ_OK : HQ_E_PERMISSION_DENIED;
  }
  Status hqIdCallerCred(SecurityCredential** out, StatusSink*) override {
    *out = new Credential;
    return HQ_OK;
  }
  void hqIdRevert() override { ++reverts; }
  Status hqIdCurrentName(char16_t* first, uint32_t* firstLength, char16_t* second, uint32_t* secondLength,
                         uint32_t) override {
    // Too little room for the second name reports the 4 units needed and leaves both buffers
    // untouched, so the caller can come back with a larger one. On success four units go into each
    // buffer without a NUL, and the lengths mark where the names end.
    if (*secondLength < 4) {
      *secondLength = 4;
      return SHTC_E_SERVERDEF_115;
    }
    std::u16string(u"user").copy(first, 4);
    *firstLength = 4;
    std::u16string(u"HOST").copy(second, 4);
    *secondLength = 4;
    return HQ_OK;
  }
  int logons = 0;
  int reverts = 0;
};

// Every line ends in a newline, so a test can append further attributes of the same record
// directly.
constexpr const char* kLocalHatcherRecord = "dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\n";

class Definitions : public BuildFixture {
 protected:
  void SetUp() override {
    BuildFixture::SetUp();
    state.sockets = &sockets;
    setDefaultPassword(u"default");
  }
  // Builds the hatcher with extra lines and, after a blank line, further records.
  Status build(const std::string& hatcherLines, const std::string& records = "") {
    // The extra newline makes the blank line that ends an LDIF record. Without it the first line
    // of records would be read as one more part of the hatcher's own record.
    read(std::string(kLocalHatcherRecord) + hatcherLines + (records.empty() ? "" : "\n" + records));
    return shtcConfigBuild(&config, &sink);
  }
  // Parses the first group of text as a new server without a port.
  ServerDef* parse(const std::string& text, Status* status) {
    read(text);
    const TypedOptionGroup* group = defs.set[0];
    const TypedOption* name = nullptr;
    // The name option is found by its id, not by its position; name stays null when the group has
    // none.
    for (int32_t i = 0; i < group->entryCount; ++i)
      if (group->entries[i]->id == SHTC_ATTR_NAME) name = group->entries[i];
    ServerDef* def = nullptr;
    *status = shtcServerDefParse(&config, nullptr, group, name, SHTC_NO_LOCALE_INDEX, &def, 0, 0, &sink);
    // Kept even when null, as for a refused definition, so TearDown tests each entry before it
    // destroys it.
    parsed.push_back(def);
    return def;
  }
  // Definitions are destroyed before the base teardown, while the configuration they were parsed
  // into is still there. The list is cleared because table tests call TearDown and SetUp by hand
  // for each row, and a second pass would destroy the same definitions again.
  void TearDown() override {
    for (ServerDef* def : parsed)
      if (def) def->destroy(def);
    parsed.clear();
    BuildFixture::TearDown();
  }

  ServiceTable sockets;
  IdentityDouble identity;
  std::vector<ServerDef*> parsed;
};

// The lines passed in must each end in a newline. The record has no closing blank line, so callers
// that join records put "\n" between them.
std::string localServerRecord(const std::string& name, const std::string& lines) {
  return "dn: " + name + "\nobjectClass: zelServer\nzelServerCn: " + name + "\nzelMachineDNSName: localhost\n" + lines;
}

TEST_F(Definitions, HatcherSettings) {
  // The port and service rows use 8591 against opsvc, which is 8592, so the port left in the
  // configuration shows which attribute won: the one that came first. In the 16-bit row, cutting
  // 70000 down would give 4464, a usable port, so only the refusal shows that the range was
  // checked.
  struct Case {
    const char* name;
    std::string lines;
    Status status;
    uint16_t operatorPort;
    uint32_t duplicates;
    bool followedBy223;
  } const cases[] = {
      {"port then service: the port wins", "zelOperatorPort: 8591\nzelOperatorService: opsvc\n", 0, 8591, 1, false},
      {"service then port: the service wins", "zelOperatorService: opsvc\nzelOperatorPort: 8591\n", 0, 8592, 1, false},
      {"unknown service ends the build", "zelOperatorService: nosuch\n", SHTC_MSG_CONFBUILD_221, 0, 0, false},
      {"a port beyond 16 bits is refused, not cut", "zelOperatorPort: 70000\n", SHTC_MSG_CONFBUILD_221, 0, 0, true},
      {"eight asterisks are no password", "zelOperatorPort: 8591\nzelOperatorPassword: ********\n",
       SHTC_E_CONFBUILD_226, 0, 0, true},
      {"a node of ten digits", "zelUUIDNode: 0123456789\n", SHTC_MSG_CONFBUILD_221, 0, 0, true},
      {"a node that is not hexadecimal", "zelUUIDNode: 0123456789xy\n", SHTC_MSG_CONFBUILD_221, 0,
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so each row first takes that fixture down and
    // builds a fresh one. The SetUp of the last row is matched by the framework's own TearDown.
    TearDown();
    SetUp();
    EXPECT_EQ(build(c.lines + "zelUUIDPort: 8572\n"), c.status);
    // The port is compared only after a successful build; the 0 in the failing rows is a filler.
    if (!c.status) {
      EXPECT_EQ(config.operatorPort, c.operatorPort);
    }
    EXPECT_EQ(uint32_t(loggedCount(SHTC_MSG_CONFBUILD_220)), c.duplicates);
    EXPECT_EQ(posted(SHTC_MSG_SRVUPDATE_223), c.followedBy223);
  }
}

TEST_F(Definitions, NamedValuesAndPasswordMarks) {
  ASSERT_EQ(build("zelNetMac: FALSE\nzelNetEncrKey: 40\nzelOperatorPort: 8591\nzelOperatorPassword: ZELIabc\n"
                  "zelUUIDPort: 8572\n"),
            0u);
  char16_t value[16] = {};
  uint64_t size = sizeof value;
  ASSERT_EQ(kernel_->hqNamedValueGet(u"NETMAC", 6, HQ_NV_TEXT, value, &size), 0u);
  EXPECT_EQ(std::u16string(value), u"NONETMAC");
  // The size is in bytes, 32 for the 16 units, and is passed by pointer. It is set again so that
  // whatever the first call left there cannot limit the second.
  size = sizeof value;
  ASSERT_EQ(kernel_->hqNamedValueGet(u"NETENCRKEY", 10, HQ_NV_TEXT, value, &size), 0u);
  EXPECT_EQ(std::u16string(value), u"40");
  // The build succeeds with this password, so the mark and the INFO message are the only signs
  // that it was noticed.
  EXPECT_EQ(config.operatorPasswordMark, uint32_t{SHTC_E_CONFBUILD_229});
  EXPECT_TRUE(logged(SHTC_E_CONFBUILD_229, LOG_INFO));

  TearDown();
  SetUp();
  state.accessSecurity = 1;
  EXPECT_EQ(build("zelOperatorPort: 8591\nzelOperatorPassword: i\nzelUUIDPort: 8572\n"), SHTC_MSG_CONFBUILD_225);
  // The mark can still be read after the build has ended with an error.
  EXPECT_EQ(config.operatorPasswordMark, uint32_t{SHTC_E_CONFBUILD_228});
}

TEST_F(Definitions, ParseOutcomes) {
  // kept says whether a definition comes back, and messages lists the ids expected at WARN or
  // above, in the order they are logged. A refused definition is not an error of the parse: the
  // status is 0 in every row, and only the null definition tells.
  struct Case {
    const char* name;
    std::string lines;
    bool fips;
    bool kept;
    std::vector<uint32_t> messages;
  } const cases[] = {
      {"no command", "zelProtocol: Bridge\n", false, false, {SHTC_MSG_SERVERDEF_233}},
      {"version 10 is kept and noted", "zelCommand: x\n", false, true, {}},
      {"FIPS: aes alone", "zelCommand: x\nzelNetEncrAlg: aes\n", true, true, {}},
      {"FIPS: AES with DES", "zelCommand: x\nzelNetEncrAlg: AES\nzelNetEncrAlg: DES\n", true, false,
       {SHTC_MSG_SERVERDEF_258}},
      {"FIPS: no algorithm at all is no FIPS algorithm", "zelCommand: x\n", true, false, {SHTC_MSG_SERVERDEF_258}},
      {"FIPS: queue servers are not checked", "zelCommand: x\nzelProtocol: MessageQueuing\n", true, true, {}},
      {"known options in any case", "zelCommand: x\nzelObjectServerParms: threadsmax=10 grid\n", false, true, {}},
      {"an option a definition may not give", "zelCommand: x\nzelObjectServerParms: NOSECURITY\n", false, false,
       {SHTC_MSG_SERVERDEF_24E}},
      {"two unknown options, one give-up", "zelCommand: x\nzelObjectServerParms: FOO=1 BAR\n", false, false,
       {SHTC_MSG_SERVERDEF_250, SHTC_MSG_SERVERDEF_250}},
      {"a login object that does not exist", "zelCommand: x\nzelMultiUserObject: nobody\n", false, false,
       {SHTC_MSG_SERVERDEF_234}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    state.encryptFips = c.fips ? 1 : 0;
    // Starts as a failure, so the 0 expected below has to come from the parser.
    Status status = 1;
    ServerDef* def = parse(localServerRecord("s", c.lines), &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(def != nullptr, c.kept);
    std::vector<uint32_t> messages;
    for (const auto& [id, level] : loggedIds(logger))
      if (level >= LOG_WARN) messages.push_back(id);
    // Order and repeats count: FOO and BAR must give message 250 twice, which shows that parsing
    // goes on past the first unknown option.
    EXPECT_EQ(messages, c.messages);
    // A refused definition must not stay in the configuration's count either.
    EXPECT_EQ(config.serverDefCount, c.kept ? 1 : 0);
  }
}

TEST_F(Definitions, VersionDefaultsAndNotice) {
  Status status = 1;
  ServerDef* def = parse(localServerRecord("s", "zelCommand: x\n"), &status);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->major, 9);
  EXPECT_EQ(def->minor, 4);
  EXPECT_FALSE(logged(HQ_MSG_SERVERDEF_32D, LOG_INFO));
  // The record is set to 10.0 by hand and handed back to the parser as an existing definition. The
  // second parse must move the minor version from 0 to 4 and log the notice that was absent after
  // the first. The record is already in parsed, so it is not added again and is destroyed once.
  def->major = 10;
  def->minor = 0;
  ServerDef* again = def;
  read(localServerRecord("s", "zelCommand: x\n"));
  ASSERT_EQ(shtcServerDefParse(&config, nullptr, defs.set[0], nullptr, -1, &again, 1, 0, &sink), 0u);
  EXPECT_EQ(again->minor, 4);
  EXPECT_TRUE(logged(HQ_MSG_SERVERDEF_32D, LOG_INFO));
}

TEST_F(Definitions, AlgorithmTextsWithSslOptions) {
  SslOptions ssl{};
  config.sslOptions = &ssl;
  Status status = 1;
  ServerDef* def = parse(localServerRecord("s", "zelCommand: x\nzelNetEncrAlg: AES\nzelNetEncrAlg: aes\nzelNetEncrAlg: DES\n"),
                         &status);
  ASSERT_NE(def, nullptr);
  // The second spelling, aes, is dropped as a repeat of AES. The text is three names of 3 units
  // and two spaces, 11 units in all.
  EXPECT_EQ(text(def->algorithmText, def->algorithmTextLength), "SSL AES DES");
  EXPECT_EQ(def->algorithmTextLength, 11u);
  // SSL appears in the text but not in the encoded list: a leading 1, the count 2, then each name
  // after its length, 2 + 2 + 6 = 10 bytes.
  EXPECT_EQ(std::vector<uint8_t>(def->encryption.encodedList, def->encryption.encodedList + def->encryption.encodedListSize),
            (std::vector<uint8_t>{1, 2, 3, 'A', 'E', 'S', 3, 'D', 'E', 'S'}));
  // ssl lives on this function's stack and TearDown runs after the function returns, so the
  // configuration must not keep pointing at it.
  config.sslOptions = nullptr;
}

TEST_F(Definitions, LaunchIdentity) {
  // The leading newline closes the server record before it, and the text stops where each row adds
  // its password. The record is named L while the servers refer to it as l, so the lookup has to
  // ignore case.
  const std::string login = "\ndn: L\nobjectClass: zelLogin\nzelLoginName: svc\nzelUserPassword: ";
  struct Case {
    const char* name;
    bool accessSecurity;
    std::string password;
    bool kept;
    std::string launchUser;
    std::vector<uint32_t> warnings;
  } const cases[] = {
      {"no access security: the configured account", false, "whatever", true, "svc", {}},
      {"access security: the logged-on identity", true, "right", true, "HOST@user", {}},
      {"access security: a failed logon", true, "wrong", false, "", {SHTC_MSG_SERVERDEF_22E}},
      {"access security: a masked password", true, "********", false, "",
       {SHTC_MSG_SERVERDEF_22E, HQ_MSG_SERVERDEF_32A, HQ_MSG_SERVERDEF_331}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    state.accessSecurity = c.accessSecurity;
    state.security = &identity;
    // The identity double is a fixture member that a SetUp called by hand does not rebuild, so its
    // counters would otherwise carry over from the row before.
    identity.logons = identity.reverts = 0;
    Status status = 1;
    ServerDef* def = parse(localServerRecord("s", "zelCommand: x\nzelMultiUserObject: l\n") + login + c.password + "\n", &status);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(def != nullptr, c.kept);
    if (def) {
      // With access security the name comes from the logged-on identity, not from the login
      // record's svc: the second name, an at sign, then the first, giving HOST@user.
      EXPECT_EQ(text(def->launchUser, c.launchUser.size()), c.launchUser);
      EXPECT_EQ(def->credential != nullptr, c.accessSecurity);
    }
    std::vector<uint32_t> warnings;
    // Only messages at exactly WARN are compared here, unlike in ParseOutcomes, which also takes
    // the higher levels.
    for (const auto& [id, level] : loggedIds(logger))
      if (level == LOG_WARN) warnings.push_back(id);
    EXPECT_EQ(warnings, c.warnings);
    // An identity a logon put in force is always ended.
    EXPECT_EQ(identity.reverts, c.accessSecurity && c.kept ? 1 : 0);
  }
}

TEST_F(Definitions, PasswordAloneWithoutAccessSecurityIsAnEmptyLaunchUser) {
  Status status = 1;
  ServerDef* def = parse(localServerRecord("s", "zelCommand: x\nzelUserPassword: p\n"), &status);
  ASSERT_NE(def, nullptr);
  // An empty text is not the same as no launch user: the pointer must be set and point at a NUL.
  ASSERT_NE(def->launchUser, nullptr);
  EXPECT_EQ(def->launchUser[0], u'\0');
}

TEST_F(Definitions, PortAndServiceMustAgree) {
  // All three servers go through one build, which still returns 0. wssvc is 8591 and matches
  // zelPort, other is 8592 and does not, and the service no is not in the table, so agrees alone
  // is left on 8591.
  const std::string common = "zelProtocol: Bridge\nzelCommand: x\nzelPort: 8591\n";
  ASSERT_EQ(build("zelUUIDPort: 8572\n", localServerRecord("agrees", common + "zelService: wssvc\n") + "\n" +
                                            localServerRecord("differs", common + "zelService: other\n") + "\n" +
                                            localServerRecord("unknown", "zelProtocol: Bridge\nzelCommand: x\nzelService: no\n")),
            0u);
  EXPECT_EQ(serversOn(8591), std::vector<std::string>{"agrees"});
  EXPECT_TRUE(logged(SHTC_MSG_CLUSTERDEF_243, LOG_INFO));
  EXPECT_TRUE(logged(SHTC_MSG_CLUSTERDEF_244, LOG_INFO));
}

TEST_F(Definitions, DomainRulesBothWays) {
  // The hatcher record names no domain, so the server that asks for D is left out with a warning
  // and its port 8591 is never made, while the server without a domain gets 8593.
  ASSERT_EQ(build("zelUUIDPort: 8572\n",
                  localServerRecord("withdomain", "zelProtocol: Bridge\nzelCommand: x\nzelPort: 8591\n"
                                                  "zelDomainName: D\n") +
                      "\n" + localServerRecord("nodomain", "zelProtocol: Bridge\nzelCommand: x\nzelPort: 8593\n")),
            0u);
  EXPECT_TRUE(logged(SHTC_MSG_CLUSTERDEF_235, LOG_WARN));
  EXPECT_EQ(serversOn(8593), std::vector<std::string>{"nodomain"});
  EXPECT_EQ(port(8591), nullptr);
}

TEST_F(Definitions, QueueServersGetPollingClustersInOrder) {
  const std::string queueServer = "zelProtocol: MessageQueuing\nzelCommand: x\nzelQManagerName: QM1\n";
  ASSERT_EQ(build("zelUUIDPort: 8572\n", localServerRecord("mq1", queueServer + "zelQName: Q.ONE\nzelQJMSDest: JMS.ONE\n") + "\n" +
                                             localServerRecord("mq2", queueServer + "zelQName: Q.TWO\n")),
            0u);
  EXPECT_EQ(config.lbStart.loadMode, LB_LOAD_MQ_POLLING);
  ASSERT_EQ(config.logicalServerCount, 2);
  // Each queue server gets a cluster of its own, numbered from 1 in the order of the definitions.
  // The name is checked on the first and the id on the second, so both forms of the number are
  // covered.
  EXPECT_EQ(text(config.logicalServers[0]->name, config.logicalServers[0]->nameLength), "MQPollingCluster_1");
  EXPECT_EQ(text(config.logicalServers[1]->id, config.logicalServers[1]->idLength), "ZZZZZZZZ.00000002");
  EXPECT_EQ(config.clusterCount, 2);
  // The list is newest first: mq2's queue, then mq1's, which polls the JMS destination.
  ASSERT_NE(config.queues, nullptr);
  const QueueDef* first = config.queues->next;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(text(first->queueName, first->queueNameLength), "JMS.ONE");
  EXPECT_EQ(text(first->managerName, first->managerNameLength), "QM1");
  ASSERT_NE(first->servers, nullptr);
  // The queue's server entry must lead to the first cluster, which ties mq1's queue to mq1's
  // cluster although the queue list runs the other way.
  EXPECT_EQ(first->servers->logicalServer, config.logicalServers[0]);
  EXPECT_EQ(config.logicalServers[0]->serverCount, 1);
}

TEST_F(Definitions, MetadataQueueHasNoCluster) {
  state.sourceKind = SHTC_SOURCE_METADATA_DEFAULT;
  OptionsBuilder b;
  // The option is built directly, without LDIF text, and no manager option is passed, hence the
  // null managerName below.
  TypedOption* queue = b.option(SHTC_ATTR_Q_NAME, u"zelQName", {b.text(u"Q")});
  QueueDef* queueDef = nullptr;
  ASSERT_EQ(shtcQueueDefCreate(&state, 0, nullptr, queue, &queueDef, &sink), 0u);
  EXPECT_EQ(queueDef->cluster, nullptr);
  EXPECT_EQ(queueDef->managerName, nullptr);
  EXPECT_EQ(config.logicalServerCount, 0);
  EXPECT_EQ(queueDef->destroy(queueDef), 0u);
  // destroy must also unlink the queue, or the configuration would keep a pointer to a freed
  // record.
  EXPECT_EQ(config.queues, nullptr);
  QueueDef gone{};
  gone.config = &config;
  EXPECT_EQ(shtcQueueDefFree(&gone), 0u);  // not on the list: nothing happens
}

// A logical server emptied by a refused definition is destroyed and leaves the configuration; a
// later definition naming it makes it anew rather than joining the destroyed record.
TEST_F(Definitions, LogicalServerDestroyedDuringTheBuildIsMadeAnew) {
  OptionsBuilder b;
  TypedOptionGroup* logical = b.group(u"LS1", 0, {b.option(4, u"Name", {b.text(u"Logical one")})});
  // Both servers refer to the same logical group. The command alone decides their fate, since a
  // server without one is refused, as the first row of ParseOutcomes shows.
  auto serverGroup = [&](const std::u16string& name, bool command) {
    std::vector<TypedOption*> entries = {b.option(4, u"Name", {b.text(name)}),
                                         b.option(36, u"LogicalServerRefID", {b.reference(logical, u"LS1")})};
    if (command) entries.push_back(b.option(31, u"Command", {b.text(u"/bin/true")}));
    return b.group(name, SHTC_GROUP_SERVER, entries);
  };
  ServerDef* def = nullptr;
  TypedOptionGroup* refused = serverGroup(u"a", false);
  ASSERT_EQ(shtcServerDefParse(&config, nullptr, refused, refused->entries[0], -1, &def, 0, 0, &sink), 0u);
  EXPECT_EQ(def, nullptr);
  // The refused server was the only member, so its logical server must be gone from the array
  // before the next parse looks there.
  EXPECT_EQ(config.logicalServerCount, 0);
  TypedOptionGroup* kept = serverGroup(u"b", true);
  ASSERT_EQ(shtcServerDefParse(&config, nullptr, kept, kept->entries[0], -1, &def, 0, 0, &sink), 0u);
  ASSERT_NE(def, nullptr);
  // This test calls the parser directly and not through parse(), so the definition has to be
  // listed by hand for TearDown to destroy it.
  parsed.push_back(def);
  ASSERT_EQ(config.logicalServerCount, 1);
  EXPECT_EQ(def->logicalServer, config.logicalServers[0]);
  // A count of 1 shows that the refused server is not counted in the new record.
  EXPECT_EQ(def->logicalServer->serverCount, 1);
}

}  // namespace
}  // namespace hq::testing

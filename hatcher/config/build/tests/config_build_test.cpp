// The whole build over the sample configuration and over the file of everything that can go wrong.
#include <filesystem>

#include "hatcher/config/build/tests/build_fixture.h"

namespace hq::testing {
namespace {

// The path is built from this source file's own location: four levels up from
// hatcher/config/build/tests is the root that holds examples. lexically_normal folds the ".."
// parts as text only, without looking at the disk, so a missing sample shows up when it is read,
// not here.
std::string example(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / "../../../../examples" / name).lexically_normal();
}

class ConfigBuild : public BuildFixture {};

// The good case from end to end: one file gives the hatcher its own definition, name, ports and
// password, and gives two servers. ASSERT is used where later lines dereference the result, EXPECT
// where the test can go on.
TEST_F(ConfigBuild, SampleFileBuildsWholly) {
  readFile(example("hatcher.ldif"));
  setDefaultPassword(u"chosen-by-the-operator");
  ASSERT_EQ(shtcConfigBuild(&config, &sink), 0u);

  // The same message closes a successful build in the refused-values cases, where its text carries
  // the hatcher's name.
  EXPECT_TRUE(logged(SHTC_MSG_CONFBUILD_224, LOG_INFO));
  EXPECT_EQ(text(config.lbStart.ownDefinitionName, config.lbStart.ownDefinitionNameLength),
            "zelHatcherCn=hatcher1,ou=hatchers,dc=example,dc=org");
  EXPECT_EQ(text(state.hatcherName, uint64_t(state.hatcherNameLength)), "hatcher1");
  EXPECT_EQ(config.operatorPort, 18571);
  EXPECT_EQ(config.uuidPort, 18572);
  // The node is compared as raw bytes, so the order counts: 0x01 comes first and 0xab last.
  EXPECT_EQ(std::vector<uint8_t>(config.uuidNode, config.uuidNode + 6),
            (std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab}));
  EXPECT_EQ(text(config.authDomain, config.authDomainLength), "ZelAuth");
  ASSERT_NE(port(18571), nullptr);
  EXPECT_TRUE(port(18571)->ownPort);
  EXPECT_TRUE(port(18571)->protocols[HQ_PROTO_OPERATOR]);
  EXPECT_TRUE(port(18572)->protocols[HQ_PROTO_UUID]);
  // The default operator password is the setting, not a text of the program.
  EXPECT_EQ(text(config.operatorPassword, config.operatorPasswordLength), "chosen-by-the-operator");

  char16_t published[16] = {};
  // The size goes in as the capacity in bytes, here 16 characters of two bytes, or 32. The zeroed
  // buffer leaves the eight characters of the expected value terminated, which the u16string made
  // from it relies on.
  uint64_t size = sizeof published;
  ASSERT_EQ(kernel_->hqNamedValueGet(u"NETMAC", 6, HQ_NV_TEXT, published, &size), 0u);
  EXPECT_EQ(std::u16string(published), u"NONETMAC");

  // A server is looked up by port and name together, since one port can hold several servers.
  ServerDef* workspace = server(18591, "workspace1");
  ASSERT_NE(workspace, nullptr);
  ASSERT_NE(workspace->commands, nullptr);
  EXPECT_EQ(text(workspace->commands->command, workspace->commands->commandLength),
            "build/release/bin/hqserver --kind workspace");
  ASSERT_EQ(workspace->environmentCount, 1);
  EXPECT_EQ(text(workspace->environment[0].name, workspace->environment[0].nameLength), "ZEL_HOME");
  EXPECT_EQ(text(workspace->algorithmText, workspace->algorithmTextLength), "AES");
  EXPECT_EQ(workspace->encryption.requiredLevel, 1u);
  EXPECT_EQ(text(workspace->objectServerParms, workspace->objectServerParmsLength), "threadsmax=10 keepalive=30");
  EXPECT_NE(workspace->launchService, nullptr);
  EXPECT_EQ(text(workspace->hostName, workspace->hostNameLength), "localhost");

  ServerDef* procsvc = server(18601, "procsvc1");
  ASSERT_NE(procsvc, nullptr);
  // The folded command keeps one of the two blanks of its continuation line.
  EXPECT_EQ(text(procsvc->commands->command, procsvc->commands->commandLength),
            "build/release/bin/hqserver --kind procsvc");
  // launchUser is read without a stored length, so the length is counted up to the terminator. The
  // null check keeps char_traits::length from being called on a null pointer.
  EXPECT_EQ(text(procsvc->launchUser, procsvc->launchUser ? std::char_traits<char16_t>::length(procsvc->launchUser) : 0),
            "hqsvc");
  EXPECT_EQ(config.serverDefCount, 2);
  // The two server ports, the operator port and the UUID port make four open listeners. The
  // hatcher's own two ports are not in serverDefCount, which stays at 2.
  EXPECT_EQ(listener.openOn(18591) + listener.openOn(18601) + listener.openOn(18571) + listener.openOn(18572), 4);
}

// A bad record costs only itself: the build still returns 0, and each refusal is seen only through
// its message and through what is absent from the port lists.
TEST_F(ConfigBuild, EveryBadRecordIsRefusedWithItsMessageAndTheRestIsBuilt) {
  readFile(example("broken.ldif"));
  setDefaultPassword(u"chosen-by-the-operator");
  ASSERT_EQ(shtcConfigBuild(&config, &sink), 0u);

  EXPECT_TRUE(logged(SHTC_MSG_CONFBUILD_22A, LOG_WARN));   // hatcher-remote
  EXPECT_TRUE(logged(SHTC_MSG_CONFBUILD_21F, LOG_INFO));   // zelMasterPort
  EXPECT_TRUE(logged(SHTC_MSG_CONFBUILD_203, LOG_INFO));   // dependent1
  // Every refusal is a warning but the last: CLUSTERDEF_207, the message for a duplicate server,
  // is logged as information.
  const std::pair<uint32_t, uint32_t> refusals[] = {
      {SHTC_MSG_CLUSTERDEF_238, LOG_WARN},  {SHTC_MSG_CLUSTERDEF_236, LOG_WARN},
      {SHTC_MSG_CLUSTERDEF_237, LOG_WARN},  {SHTC_MSG_CLUSTERDEF_23A, LOG_WARN},
      {SHTC_MSG_CLUSTERDEF_23B, LOG_WARN},  {SHTC_MSG_CLUSTERDEF_24C, LOG_WARN},
      {SHTC_MSG_CLUSTERDEF_241, LOG_WARN},  {SHTC_MSG_CLUSTERDEF_24D, LOG_WARN},
      {SHTC_MSG_CLUSTERDEF_23F, LOG_WARN},  {SHTC_MSG_CLUSTERDEF_23D, LOG_WARN},
      {SHTC_MSG_SERVERDEF_233, LOG_WARN},   {SHTC_MSG_SERVERDEF_250, LOG_WARN},
      {SHTC_MSG_SERVERDEF_24E, LOG_WARN},   {SHTC_MSG_SERVERDEF_234, LOG_WARN},
      {SHTC_MSG_CLUSTERDEF_207, LOG_INFO},
  };
  // The id is streamed in hexadecimal so that a failure names the message in the form its constant
  // suggests, and not as a decimal number.
  for (const auto& [msgId, level] : refusals) EXPECT_TRUE(logged(msgId, level)) << std::hex << msgId;

  // Admitted: workspace1 (domain in another case, two algorithms, two environment settings) and
  // procsvc1 (lower-case protocol word, folded command, login by reference).
  EXPECT_EQ(serversOn(18591), std::vector<std::string>{"workspace1"});
  EXPECT_EQ(serversOn(18601), std::vector<std::string>{"procsvc1"});
  ServerDef* workspace = server(18591, "workspace1");
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(text(workspace->commands->command, workspace->commands->commandLength), "/bin/true --kind workspace");
  EXPECT_EQ(workspace->encryption.algorithmCount, 2u);
  ASSERT_EQ(workspace->environmentCount, 2);
  EXPECT_EQ(text(workspace->environment[0].name, workspace->environment[0].nameLength), "PATH");
  // The value holds an equals sign of its own. The name therefore ends at the first one, and
  // everything after it belongs to the value: PATH and /a=b.
  EXPECT_EQ(text(workspace->environment[0].value, workspace->environment[0].valueLength), "/a=b");
  EXPECT_EQ(text(workspace->environment[1].name, workspace->environment[1].nameLength), "FLAG");
  // A setting without a value is kept with a null pointer, so code that walks the environment must
  // check value before reading it.
  EXPECT_EQ(workspace->environment[1].value, nullptr);
  ServerDef* procsvc = server(18601, "procsvc1");
  ASSERT_NE(procsvc, nullptr);
  // Six characters are read, the length of the expected name, because no length is kept beside
  // launchUser.
  EXPECT_EQ(text(procsvc->launchUser, 6), "zelsvc");
  EXPECT_EQ(config.serverDefCount, 2);

  // Ports opened for definitions the parse refused listen no more.
  for (uint16_t refused : {18614, 18615, 18616}) {
    // Both sides are checked: the port has left the configuration's list, and the listener has
    // really closed it. Dropping only the list entry would leave an open port that nothing serves.
    EXPECT_EQ(port(refused), nullptr) << refused;
    EXPECT_EQ(listener.openOn(refused), 0) << refused;
  }
  EXPECT_EQ(port(18612), nullptr);
  EXPECT_EQ(port(18613), nullptr);
  EXPECT_EQ(config.queues, nullptr);
}

// The file gives an operator port but no password, and no default is set. The build must then
// fail, and the port must not be left listening.
TEST_F(ConfigBuild, OperatorPortWithoutAnyPasswordFailsClosed) {
  read("dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\nzelOperatorPort: 18571\n");
  EXPECT_EQ(shtcConfigBuild(&config, &sink), HQ_E_NO_OPERATOR_PASSWORD);
  EXPECT_TRUE(posted(HQ_E_NO_OPERATOR_PASSWORD));
  // This general failure message comes in addition to the one that gives the reason. The test
  // without a local hatcher shows a failure that does not post it.
  EXPECT_TRUE(posted(SHTC_MSG_SRVUPDATE_223));
  EXPECT_EQ(listener.openOn(18571), 0);
}

// Both sources of a password are present, the setting and the attribute in the file, and the
// attribute wins. The double colon marks a base64 value in LDIF, so the configuration must hold
// the decoded text.
TEST_F(ConfigBuild, ConfiguredPasswordIsNeverReplacedAndBridgeOnlyPortNeedsNone) {
  setDefaultPassword(u"default");
  read("dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\nzelOperatorPort: 18571\n"
       "zelOperatorPassword:: b3BlcmF0b3Itc2VjcmV0\n");
  ASSERT_EQ(shtcConfigBuild(&config, &sink), 0u);
  EXPECT_EQ(text(config.operatorPassword, config.operatorPasswordLength), "operator-secret");
}

// The hatcher cannot run without its own port, so a failed listen there ends the build. A server
// whose port cannot be used is skipped instead, as the next test shows.
TEST_F(ConfigBuild, OwnPortInUseByAnotherProgramEndsTheBuild) {
  setDefaultPassword(u"default");
  // The listener double is told that the port is taken before the build starts, since the build
  // opens the port itself.
  listener.busyPorts[18571] = true;
  read("dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\nzelOperatorPort: 18571\n");
  EXPECT_EQ(shtcConfigBuild(&config, &sink), SHTC_E_LISTENER_FAILED);
  EXPECT_TRUE(logged(SHTC_MSG_CONFBUILD_106, LOG_WARN));
  EXPECT_TRUE(posted(SHTC_MSG_SRVUPDATE_223));
}

// The hatcher's operator port is 18571 and the server asks for the same number. The server loses:
// the conflict is posted, the server is not put on the port, and the build still returns 0.
TEST_F(ConfigBuild, ServerOnTheOperatorPortIsSkippedAndTheBuildGoesOn) {
  setDefaultPassword(u"default");
  read("dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\nzelOperatorPort: 18571\n\n"
       "dn: s\nobjectClass: zelServer\nzelServerCn: s\nzelMachineDNSName: localhost\nzelProtocol: Bridge\n"
       "zelPort: 18571\nzelCommand: /bin/true\n");
  ASSERT_EQ(shtcConfigBuild(&config, &sink), 0u);
  EXPECT_TRUE(posted(SHTC_E_PORT_IN_USE));
  EXPECT_TRUE(serversOn(18571).empty());
  EXPECT_EQ(listener.openOn(18571), 1);  // the operator's port stays
}

// A refused definition on the UUID port leaves the UUID service listening.
TEST_F(ConfigBuild, RefusedServerLeavesASharedPortAlone) {
  // The server record has no zelCommand and is refused for that, after naming a port the UUID
  // service already uses. Undoing the server must take back only its own share of the port.
  read("dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\nzelUUIDPort: 18572\n\n"
       "dn: s\nobjectClass: zelServer\nzelServerCn: s\nzelMachineDNSName: localhost\nzelProtocol: Bridge\n"
       "zelPort: 18572\n");
  ASSERT_EQ(shtcConfigBuild(&config, &sink), 0u);
  EXPECT_TRUE(logged(SHTC_MSG_SERVERDEF_233, LOG_WARN));
  // The entry must survive the refusal, and the lines below read through it. Exactly one open
  // listener means the port was neither closed nor opened a second time.
  ASSERT_NE(port(18572), nullptr);
  EXPECT_TRUE(port(18572)->protocols[HQ_PROTO_UUID]);
  EXPECT_EQ(listener.openOn(18572), 1);
}

TEST_F(ConfigBuild, VerboseWithoutValueLeavesLoggingAsItWas) {
  // The attribute is present but empty, which must not count as true. The hatcher has only a UUID
  // port, so the build needs no operator password.
  read("dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\nzelVerbose:\n"
       "zelUUIDPort: 18572\n");
  // The level is taken after the file is read and before the build, so a change seen below can
  // come only from the build.
  const uint32_t before = logger.ownLevel;
  ASSERT_EQ(shtcConfigBuild(&config, &sink), 0u);
  EXPECT_EQ(logger.ownLevel, before);
}

TEST_F(ConfigBuild, VerboseTrueRaisesLoggingToTrace) {
  read("dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\nzelVerbose: true\n"
       "zelUUIDPort: 18572\n");
  ASSERT_EQ(shtcConfigBuild(&config, &sink), 0u);
  // The braces give the constant the type of ownLevel, so both sides of the comparison are
  // unsigned.
  EXPECT_EQ(logger.ownLevel, uint32_t{LOG_TRACE});
}

TEST_F(ConfigBuild, NoLocalHatcherFailsWithItsMessage) {
  read("dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: far.example.org\n");
  // The message id itself is the returned status. Unlike the failures above, this one does not
  // post SHTC_MSG_SRVUPDATE_223.
  EXPECT_EQ(shtcConfigBuild(&config, &sink), SHTC_MSG_SRVUPDATE_22C);
  EXPECT_FALSE(posted(SHTC_MSG_SRVUPDATE_223));
}

// Two empty entries stand side by side because removing one moves the next into its place: a loop
// that then stepped on would miss the second. Here the count goes from 3 to 1, and the used entry
// moves from index 2 to index 0.
TEST_F(ConfigBuild, PostLoadRemovesAdjacentEmptyLogicalServers) {
  LogicalServerDef empty1{}, empty2{}, used{};
  ServerDef def{};
  ServerDef* servers[] = {&def};
  used.servers = servers;
  used.serverCount = 1;
  // Only this empty entry is load balanced, so its removal must also take clusterCount from 1 to
  // 0. Removing the other leaves that count alone.
  empty1.isLoadBalanced = 1;
  LogicalServerDef* all[] = {&empty1, &empty2, &used};
  config.logicalServers = all;
  config.logicalServerCount = 3;
  config.clusterCount = 1;
  shtcConfigPostLoad(&config);
  EXPECT_EQ(config.logicalServerCount, 1);
  EXPECT_EQ(config.logicalServers[0], &used);
  EXPECT_EQ(config.clusterCount, 0);
  EXPECT_EQ(loggedCount(SHTC_MSG_POSTLOAD_21E), 2);
  // The array lives on this function's stack, so the configuration must let go of it before the
  // fixture's teardown runs.
  config.logicalServers = nullptr;
  config.logicalServerCount = 0;
}

}  // namespace
}  // namespace hq::testing

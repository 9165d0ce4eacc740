// Values a configuration must not pass on: NUL characters, port 0, bytes that are not text or not
// base64, service names that resolve to nothing. Each is refused where it is met, and the message
// names where it stands (line and attribute, or server, service and attribute).
#include "hatcher/config/build/tests/build_fixture.h"

namespace hq::testing {
namespace {

constexpr const char* kHatcher =
    "dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\nzelLogicalName: WS\n";

// A server record after the hatcher (line 7 is its first line) with extra lines at its end.
std::string withServer(const std::string& lines) {
  return std::string(kHatcher) +
         "\ndn: s1\nobjectClass: zelServer\nzelServerCn: s1\nzelMachineDNSName: localhost\n"
         "zelLogicalName: WS\nzelProtocol: Bridge\n" + lines;
}

struct RefusalCase {
  const char* name;
  std::string text;
  Status readStatus;               // of reading the file
  Status buildStatus;              // of the build, when the file was read
  uint32_t msgId;                  // the message that says why
  std::vector<std::string> named;  // what that message names
  std::vector<uint16_t> ports;     // the ports the build listens on, when it built
};

class RefusedValues : public BuildFixture {
 protected:
  void check(const RefusalCase& c) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Status status = readLdif(c.text, &statePool, &logger, &defs);
    EXPECT_EQ(status, c.readStatus);
    if (status == HQ_OK) {
      config.lbStart.definitions = defs.set;
      config.lbStart.definitionCount = defs.count;
      EXPECT_EQ(shtcConfigBuild(&config, &sink), c.buildStatus);
    }
    expectNamed(c.msgId, c.named);
    if (status == HQ_OK && c.buildStatus == HQ_OK) {
      std::vector<uint16_t> ports;
      for (ListenPort* each = config.listenPorts; each; each = each->next) ports.push_back(each->port);
      EXPECT_EQ(ports, c.ports);
    }
  }

  // The message was logged or posted, and its text carries every named argument.
  void expectNamed(uint32_t msgId, const std::vector<std::string>& named) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", msgId);
    std::vector<std::string> texts;
    for (const LogRecord& record : logger.records)
      if (narrow(record.text).rfind(id, 0) == 0) texts.push_back(narrow(record.text));
    for (const Post& post : sink.posts)
      if (post.msgId == msgId) texts.push_back(narrow(post.text));
    ASSERT_FALSE(texts.empty()) << id << " was not said";
    for (const std::string& argument : named)
      EXPECT_NE(texts.front().find(argument), std::string::npos) << texts.front() << " does not name " << argument;
  }
};

std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

TEST_F(RefusedValues, EachIsRefusedWhereItStandsAndNamedInItsMessage) {
  const std::string nul("/bin/true\0--evil", 16);
  const std::vector<RefusalCase> cases = {
      {"NUL written in a value", withServer("zelPort: 18591\nzelCommand: " + nul + "\n"), HQ_E_CONFIG_VALUE_NUL,
       0, HQ_E_CONFIG_VALUE_NUL, {"14", "zelCommand"}, {}},
      {"NUL in a base64 value", withServer("zelPort: 18591\nzelCommand:: " + base64(nul) + "\n"),
       HQ_E_CONFIG_VALUE_NUL, 0, HQ_E_CONFIG_VALUE_NUL, {"14", "zelCommand"}, {}},
      {"NUL in a folded value, named by the attribute's first line",
       withServer("zelCommand: /bin/true\n " + std::string(1, '\0') + "--evil\nzelPort: 18591\n"),
       HQ_E_CONFIG_VALUE_NUL, 0, HQ_E_CONFIG_VALUE_NUL, {"13", "zelCommand"}, {}},
      {"NUL in a password", std::string(kHatcher) + "zelOperatorPassword:: " + base64(std::string("pw\0x", 4)) + "\n",
       HQ_E_CONFIG_VALUE_NUL, 0, HQ_E_CONFIG_VALUE_NUL, {"6", "zelOperatorPassword"}, {}},
      {"bytes that are not UTF-8", withServer("zelPort: 18591\nzelCommand: /bin/caf\xe9\n"), HQ_E_FILE_ENCODING, 0,
       HQ_E_FILE_ENCODING, {"14"}, {}},
      {"bytes that are not UTF-8 on a line read ahead",
       withServer("zelCommand: /bin/true\n --caf\xe9\nzelPort: 18591\n"), HQ_E_FILE_ENCODING, 0,
       HQ_E_FILE_ENCODING, {"14"}, {}},
      {"base64 that does not decode", withServer("zelPort: 18591\nzelCommand:: abc\n"), HQ_E_CONFIG_BASE64, 0,
       HQ_E_CONFIG_BASE64, {"14", "zelCommand"}, {}},
      {"server port 0 is left out as a port out of range", withServer("zelPort: 0\nzelCommand: /bin/true\n"), 0,
       0, SHTC_MSG_CONFBUILD_106, {"s1"}, {}},
      {"server port 65536 is left out", withServer("zelPort: 65536\nzelCommand: /bin/true\n"), 0, 0,
       SHTC_MSG_CONFBUILD_106, {"s1"}, {}},
      {"server port 1 is served", withServer("zelPort: 1\nzelCommand: /bin/true\n"), 0, 0,
       SHTC_MSG_CONFBUILD_224, {"h"}, {1}},
      {"UUID port 0 ends the build", std::string(kHatcher) + "zelUUIDPort: 0\n", 0, SHTC_MSG_CONFBUILD_221,
       SHTC_MSG_CONFBUILD_221, {"0", "zelUUIDPort"}, {}},
      {"operator port 0 ends the build", std::string(kHatcher) + "zelOperatorPort: 0\n", 0,
       SHTC_MSG_CONFBUILD_221, SHTC_MSG_CONFBUILD_221, {"0", "zelOperatorPort"}, {}},
      {"a service that does not resolve names the server, the service and the attribute",
       withServer("zelService: nosuch\nzelCommand: /bin/true\n"), 0, 0, SHTC_MSG_CLUSTERDEF_244,
       {"s1", "nosuch", "zelService"}, {}},
  };
  for (const RefusalCase& c : cases) check(c);
}

}  // namespace
}  // namespace hq::testing

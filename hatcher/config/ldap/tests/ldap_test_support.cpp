/*
 * Starts one slapd for the whole test program, loaded with the sample and scenario entries, and
 * gives each test a fresh host kernel and state. A test points the state at the server with the
 * use, bind and name helpers, runs load, then inspects the pending definitions, log records and
 * posts as plain text. The state holds bare pointers into strings the fixture owns, so those
 * strings must not change between a helper call and the load. TearDown frees the pending set
 * before it checks that the pool is empty.
 */
#include "hatcher/config/ldap/tests/ldap_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "hatcher/config/ldap/ldap_load.h"
#include "hatcher/core/start/config_load.h"
#include "runtime/frame/module_frame.h"
#include "runtime/unicode/case_map.h"

namespace hq::testing {
namespace {

// Has to stay above the server's kReaderSizeLimit, or the reader no longer runs into that limit on
// this branch.
constexpr int kManyServers = 30;

// A branch with one hatcher and more servers than any small default would return.
std::string manyServersLdif() {
  std::string text =
      "dn: ou=many,dc=test,dc=invalid\nobjectClass: organizationalUnit\nou: many\n\n"
      "dn: zelHatcherCn=h-many,ou=many,dc=test,dc=invalid\nobjectClass: zelHatcher\n"
      "zelHatcherCn: h-many\nzelMachineDNSName: localhost\n\n";
  // Ports follow the index, so s0 gets 19000 and s29 gets 19029. The blank line at the end of each
  // entry separates LDIF records.
  for (int i = 0; i < kManyServers; ++i) {
    const std::string name = "s" + std::to_string(i);
    text += "dn: zelServerCn=" + name + ",ou=many,dc=test,dc=invalid\nobjectClass: zelServer\nzelServerCn: " +
            name + "\nzelMachineDNSName: localhost\nzelProtocol: Bridge\nzelPort: " + std::to_string(19000 + i) +
            "\n\n";
  }
  return text;
}

std::unique_ptr<SlapdServer> startShared() {
  const std::string source = HQ_SOURCE_DIR;
  // The process id keeps test programs that run side by side from writing the same file.
  const std::string many = std::filesystem::temp_directory_path() / ("hq-ldap-many-" + std::to_string(getpid()));
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the server reads it.
  std::ofstream(many) << manyServersLdif();
  auto server = std::make_unique<SlapdServer>();
  std::string error;
  // Order matters: the reader identity is built from the suffix of the first database.
  bool started = server->start(
      {{"dc=example,dc=org", {source + "/examples/ldap/base.ldif", source + "/examples/hatcher.ldif"}},
       {"dc=test,dc=invalid", {source + "/hatcher/config/ldap/tests/scenarios.ldif", many}}},
      &error);
  // start has copied the text into its own folder by now, so the file can go whether or not it
  // succeeded.
  std::remove(many.c_str());
  if (!started) {
    ADD_FAILURE() << "slapd: " << error;
    return nullptr;
  }
  // libldap reads its settings once, at its first use in the process: this is before it.
  setenv("LDAPTLS_CACERT", server->certificateFile().c_str(), 1);
  return server;
}

}  // namespace

// Meant for ASCII: bytes are widened one by one and not decoded as UTF-8.
std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string narrow(std::u16string_view text) {
  std::string out;
  // Each unit outside ASCII gives one question mark, so a surrogate pair shows as two.
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string idAndText(uint32_t msgId, va_list args) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08x ", msgId);
  return widen(id) + catalogueText(msgId, args);
}

// Id 3, name "a=b", option x with values 1 and 2 and option y with none give "3|a=b|x=1=2,y".
// Separators inside names or values are not escaped.
std::string describeGroup(const TypedOptionGroup* group) {
  std::string line = std::to_string(group->id) + "|" + narrow({group->name, group->nameLength}) + "|";
  for (int32_t i = 0; i < group->entryCount; ++i) {
    const TypedOption* option = group->entries[i];
    if (i) line += ",";
    line += narrow({option->name, option->nameLength});
    for (int32_t v = 0; v < option->valueCount; ++v)
      line += "=" + narrow({option->values[v]->text, option->values[v]->textLength});
  }
  return line;
}

const TypedOption* findOption(const TypedOptionGroup* group, std::u16string_view name) {
  for (int32_t i = 0; i < group->entryCount; ++i) {
    const TypedOption* option = group->entries[i];
    if (hqStrEqualNoCase16(option->name, option->nameLength, name.data(), name.size())) return option;
  }
  return nullptr;
}

SlapdServer& sharedSlapd() {
  // Initialised once: after a failed start the pointer stays null and each later call throws
  // without trying again.
  static std::unique_ptr<SlapdServer> server = startShared();
  if (!server) throw std::runtime_error("no slapd");
  return *server;
}

// Starting here also sets LDAPTLS_CACERT before the first test of the suite runs.
void LdapSourceTest::SetUpTestSuite() { sharedSlapd(); }

void LdapSourceTest::SetUp() {
  kernel_ = createHostKernel(KernelConfig{});
  ASSERT_NE(kernel_, nullptr);
  // The global only borrows the kernel that kernel_ owns; TearDown clears it before the fixture is
  // destroyed.
  hqKernel = kernel_.get();
  state_.kernel = kernel_.get();
  state_.pool = &pool_;
  state_.sink = &sink_;
  state_.logger = &logger_;
  hostNames_[0] = hostName_.data();
  hostNameLengths_[0] = static_cast<int32_t>(hostName_.size());
  state_.hostNames = hostNames_;
  state_.hostNameLengths = hostNameLengths_;
  state_.hostNameCount = 1;
  dns_ = u"build01.example.org";
  state_.dnsName = dns_.data();
  state_.dnsNameLength = static_cast<int32_t>(dns_.size());
  config_.hatcher = &state_;
  config_.pool = &pool_;
}

void LdapSourceTest::TearDown() {
  // The set's blocks come from pool_, so they must be freed before the live count is checked.
  hqTypedOptionSetFree(&pool_, state_.pendingDefinitions);
  state_.pendingDefinitions = nullptr;
  EXPECT_EQ(pool_.live(), 0u) << "blocks left in the state's pool";
  hqKernel = nullptr;
}

void LdapSourceTest::useDirectory(const std::string& base) {
  host_ = u"127.0.0.1";
  base_ = widen(base);
  state_.sourceKind = SHTC_SOURCE_LDAP;
  state_.ldapServer = host_.data();
  state_.ldapServerLength = static_cast<uint32_t>(host_.size());
  state_.ldapPort = sharedSlapd().port();
  state_.ldapBase = base_.data();
  state_.ldapBaseLength = static_cast<uint32_t>(base_.size());
}

// Sets only the source kind and text; host, port and base keep what an earlier call gave them.
void LdapSourceTest::useUrl(const std::string& url) {
  url_ = widen(url);
  state_.sourceKind = SHTC_SOURCE_LDAP_TEXT;
  state_.sourceText = url_.data();
  state_.sourceTextLength = static_cast<int32_t>(url_.size());
}

void LdapSourceTest::bindAs(const std::string& name, const std::string& password) {
  bindName_ = widen(name);
  password_ = widen(password);
  state_.ldapBindName = bindName_.data();
  state_.ldapBindNameLength = static_cast<uint32_t>(bindName_.size());
  state_.ldapBindPassword = password_.data();
  state_.ldapBindPasswordLength = static_cast<uint32_t>(password_.size());
}

void LdapSourceTest::nameHatcher(const std::string& name) {
  hatcherName_ = widen(name);
  state_.hatcherName = hatcherName_.data();
  state_.hatcherNameLength = static_cast<int32_t>(hatcherName_.size());
}

Status LdapSourceTest::load() { return shtcLdapLoad(&config_, &sink_); }

std::vector<std::string> LdapSourceTest::groups() const {
  std::vector<std::string> out;
  for (int32_t i = 0; i < state_.pendingDefinitionCount; ++i) out.push_back(describeGroup(state_.pendingDefinitions[i]));
  return out;
}

const TypedOptionGroup* LdapSourceTest::group(const std::string& name) const {
  for (int32_t i = 0; i < state_.pendingDefinitionCount; ++i) {
    const TypedOptionGroup* g = state_.pendingDefinitions[i];
    std::string full = narrow({g->name, g->nameLength});
    // For "zelHatcherCn=h-many,ou=many" eq is 12 and comma is 19, so the six characters from 13,
    // "h-many", are compared. Without a comma the count is huge and substr stops at the end of the
    // name.
    size_t eq = full.find('='), comma = full.find(',');
    if (eq != std::string::npos && full.substr(eq + 1, comma - eq - 1) == name) return g;
  }
  return nullptr;
}

bool LdapSourceTest::logged(uint32_t msgId, uint32_t level) const {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08x", msgId);
  // Searching backwards from position 0 matches only at the start of the text, so an id quoted
  // later in a message does not count.
  for (const LogRecord& record : logger_.records)
    if (record.level == level && narrow(record.text).rfind(id, 0) == 0) return true;
  return false;
}

bool LdapSourceTest::posted(uint32_t msgId) const {
  for (const Post& post : sink_.posts)
    if (post.msgId == msgId) return true;
  return false;
}

}  // namespace hq::testing

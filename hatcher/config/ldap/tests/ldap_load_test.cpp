/*
 * Runs complete loads against a real directory server and checks the set, the posts and the log
 * records they leave. A test points the state at one subtree with useDirectory or useUrl, may name
 * a hatcher or bind as the reader, and then calls load(). Most situations have a subtree of their
 * own, and the sample file is also read through the LDIF source to compare the two. A test that
 * loads successfully more than once frees the pending set in between.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/ldap/tests/ldap_test_support.h"
#include "hatcher/config/ldif/ldif_load.h"
#include "platform/extensions/hqfileio/file_stream.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

using testing::describeGroup;
using testing::findOption;
using testing::narrow;
using testing::sharedSlapd;

// The attributes the LDAP source asks for, by group kind: what the two sources must agree on.
const std::map<uint32_t, std::set<std::string>> kRequested = {
    {SHTC_GROUP_HATCHER,
     {"zeldomainname", "zellogfile", "zellogicalname", "zelmachinednsname", "zelnetencrkey", "zelnetmac",
      "zeloperatorpassword", "zeloperatorport", "zeloperatorservice", "zelhatchercn", "zeluuidnode",
      "zeluuidport", "zeluuidservice", "zelverbose"}},
    {SHTC_GROUP_SERVER,
     {"zelcommand", "zeldomainname", "zelenvironmentvariables", "zellogicalname", "zelmachinednsname",
      "zelmultiuserobject", "zelnetencralg", "zelobjectserverparms", "zelport", "zelprotocol",
      "zelrequiredencryptionlevel", "zelservercn", "zelservice"}},
    {SHTC_GROUP_LOGIN, {"zeldomainname", "zelloginname", "zeluserpassword"}},
};

std::string lower(std::string text) {
  // The parameter is an unsigned char because tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A set in a form both sources can be compared in: per group its kind and name, and per value its
// attribute, id, kind, word and number, whatever the order of groups, options and values and
// whether values share an option.
std::vector<std::string> normalised(TypedOptionGroup* const* set, int32_t count) {
  // Each group becomes one text: its id and lower-case name, then one indented line for each
  // value. Values are sorted within their group and groups among themselves, which removes the
  // order in which either source delivered them.
  std::vector<std::string> out;
  for (int32_t g = 0; g < count; ++g) {
    const TypedOptionGroup* group = set[g];
    auto requested = kRequested.find(group->id);
    if (requested == kRequested.end()) continue;
    std::vector<std::string> values;
    for (int32_t i = 0; i < group->entryCount; ++i) {
      const TypedOption* option = group->entries[i];
      const std::string name = lower(narrow({option->name, option->nameLength}));
      // The LDAP source asks only for the listed attributes, so others in the file could appear on
      // the LDIF side alone and would make equal groups differ.
      if (!requested->second.count(name)) continue;
      for (int32_t v = 0; v < option->valueCount; ++v) {
        const TypedValue* value = option->values[v];
        std::ostringstream line;
        line << name << "|" << option->id << "|" << value->kind << "|" << value->subId << "|";
        // A number is printed only for the kinds that carry one, and for the rest the field stays
        // empty. The text is compared for every kind.
        if (value->kind == HQ_TV_LONG || value->kind == HQ_TV_INTEGER) line << value->value.i32;
        if (value->kind == HQ_TV_BOOLEAN) line << int(value->value.boolean);
        line << "|" << narrow({value->text, value->textLength});
        values.push_back(line.str());
      }
    }
    std::sort(values.begin(), values.end());
    std::string entry = std::to_string(group->id) + " " + lower(narrow({group->name, group->nameLength}));
    for (const std::string& value : values) entry += "\n  " + value;
    out.push_back(entry);
  }
  std::sort(out.begin(), out.end());
  return out;
}

using LdapLoad = testing::LdapSourceTest;

TEST_F(LdapLoad, SampleInTheDirectoryGivesTheGroupsTheLdifSourceReadsFromTheSameFile) {
  useDirectory("dc=example,dc=org");
  ASSERT_EQ(load(), 0u) << narrow(sink_.posts.empty() ? u"" : sink_.posts.back().text);

  LdifDefinitions ldif;
  // A Stream is given up through release(), so the pointer needs this deleter in place of the
  // default delete.
  std::unique_ptr<Stream, void (*)(Stream*)> stream(nullptr, [](Stream* s) { s->release(); });
  const char* reason = nullptr;
  ASSERT_EQ(fileio::openFileStream(testing::widen(HQ_SOURCE_DIR "/examples/hatcher.ldif"), stream, &reason), 0u);
  ASSERT_EQ(shtcLdifReadRecords(stream.get(), &pool_, nullptr, &ldif), 0u);

  const std::vector<std::string> fromLdap = normalised(state_.pendingDefinitions, state_.pendingDefinitionCount);
  const std::vector<std::string> fromLdif = normalised(ldif.set, ldif.count);
  // The texts made above are copies, so this set can go before they are compared. The other set
  // stays with the state.
  hqTypedOptionSetFree(&pool_, ldif.set);
  EXPECT_EQ(fromLdap, fromLdif);
  // Every record of the sample is one the directory source reads: nothing was compared away.
  EXPECT_EQ(fromLdap.size(), 4u);
  // Sorting has hidden the positions, so the rule that the hatcher comes first is checked on the
  // set itself.
  EXPECT_EQ(state_.pendingDefinitions[0]->id, SHTC_GROUP_HATCHER);
}

// The hatcher entry has neither a domain nor a logical name, so the server filter excludes servers
// that have either. Three groups remain: the hatcher at index 0 and two servers.
TEST_F(LdapLoad, HatcherByHostTakesOnlyServersWithoutLogicalNamesAndDomainOfThisMachine) {
  useDirectory("ou=hosts,dc=test,dc=invalid");
  ASSERT_EQ(load(), 0u);
  ASSERT_EQ(state_.pendingDefinitionCount, 3);
  EXPECT_EQ(describeGroup(state_.pendingDefinitions[0]),
            "11|zelHatcherCn=h-hosts,ou=hosts,dc=test,dc=invalid|"
            "zelHatcherCn=h-hosts,zelMachineDNSName=BUILD01.example.org,zelOperatorPort=18000");
  // The two servers are collected in a set, because the directory may send them in either order.
  std::set<std::string> servers;
  for (int32_t i = 1; i < 3; ++i) {
    EXPECT_EQ(state_.pendingDefinitions[i]->id, SHTC_GROUP_SERVER);
    servers.insert(narrow({state_.pendingDefinitions[i]->name, state_.pendingDefinitions[i]->nameLength}));
  }
  // "aux" is a server only through zelInterface on an entry of another class.
  EXPECT_EQ(servers, (std::set<std::string>{"zelServerCn=plain,ou=hosts,dc=test,dc=invalid",
                                            "cn=aux,ou=hosts,dc=test,dc=invalid"}));
  // The slot after the last counted group holds the null that closes the set.
  EXPECT_EQ(state_.pendingDefinitions[3], nullptr);
  const TypedOption* port = findOption(group("plain"), u"zelPort");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->id, SHTC_ATTR_PORT);
  EXPECT_EQ(port->values[0]->kind, HQ_TV_LONG);
  EXPECT_EQ(port->values[0]->value.i32, 18001);
  EXPECT_EQ(findOption(group("plain"), u"zelProtocol")->values[0]->subId, SHTC_PROTOCOL_BRIDGE);
  EXPECT_TRUE(logged(SHTC_MSG_LDAP_008, LOG_TRACE));
  EXPECT_TRUE(logged(SHTC_MSG_LDAP_007, LOG_TRACE));
}

TEST_F(LdapLoad, HatcherByNameTakesServersOfItsDomainAndLogicalNames) {
  useDirectory("ou=names,dc=test,dc=invalid");
  // The name goes into the filter in capitals and finds the entry "h-names", so the directory
  // matches it without regard to case.
  nameHatcher("H-NAMES");
  ASSERT_EQ(load(), 0u);
  std::set<std::string> names;
  for (int32_t i = 0; i < state_.pendingDefinitionCount; ++i)
    names.insert(narrow({state_.pendingDefinitions[i]->name, state_.pendingDefinitions[i]->nameLength}));
  EXPECT_EQ(names, (std::set<std::string>{"zelHatcherCn=h-names,ou=names,dc=test,dc=invalid",
                                          "zelServerCn=ln1,ou=names,dc=test,dc=invalid",
                                          "zelServerCn=ln2,ou=names,dc=test,dc=invalid"}));
  EXPECT_EQ(state_.pendingDefinitions[0]->id, SHTC_GROUP_HATCHER);
  const TypedOption* names2 = findOption(state_.pendingDefinitions[0], u"zelLogicalName");
  ASSERT_NE(names2, nullptr);
  // Two logical names on the hatcher make the server filter an OR of both, which is why ln1 and
  // ln2 are both expected above.
  EXPECT_EQ(names2->valueCount, 2);
}

TEST_F(LdapLoad, UrlFormWithTheBaseInTheUrlReadsTheSameEntries) {
  // An LDAP URL lists base, attributes and scope between question marks. Here the attributes are
  // left empty and the scope is "sub".
  useUrl(sharedSlapd().url() + "/ou=hosts,dc=test,dc=invalid??sub");
  ASSERT_EQ(load(), 0u);
  EXPECT_EQ(state_.pendingDefinitionCount, 3);
  EXPECT_NE(group("plain"), nullptr);
}

// The reader's bind makes the passwords visible. Groups are gathered by their own name, so the
// lookups below depend on how that name is spelled. One login's password decodes to "secret",
// while the other's is just the prefix and stays as text.
TEST_F(LdapLoad, LoginsAreReadByTheNameTheServerGivesAndTheirBase64PasswordsDecoded) {
  useDirectory("ou=logins,dc=test,dc=invalid");
  bindAs(sharedSlapd().readerDn(), sharedSlapd().readerPassword());
  ASSERT_EQ(load(), 0u) << narrow(sink_.posts.empty() ? u"" : sink_.posts.back().text);
  std::map<std::string, const TypedOptionGroup*> logins;
  for (int32_t i = 0; i < state_.pendingDefinitionCount; ++i)
    if (state_.pendingDefinitions[i]->id == SHTC_GROUP_LOGIN)
      logins[narrow({state_.pendingDefinitions[i]->name, state_.pendingDefinitions[i]->nameLength})] =
          state_.pendingDefinitions[i];
  ASSERT_EQ(logins.size(), 2u);
  // Named as the server wrote it, so that the server finds it again by that text.
  const TypedOptionGroup* svc = logins["ZELLOGINCN=SVC,OU=LOGINS,DC=TEST,DC=INVALID"];
  ASSERT_NE(svc, nullptr);
  const TypedOption* password = findOption(svc, u"zelUserPassword");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->id, SHTC_ATTR_PASSWORD);
  EXPECT_EQ(std::u16string(password->values[0]->text, password->values[0]->textLength), u"secret");
  const TypedOptionGroup* plain = logins["zelLoginCn=plain,ou=logins,dc=test,dc=invalid"];
  ASSERT_NE(plain, nullptr);
  password = findOption(plain, u"zelUserPassword");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(std::u16string(password->values[0]->text, password->values[0]->textLength), u"{base64}");
  // The missing login is no failure.
  EXPECT_TRUE(logged(SHTC_E_LDAP_SEARCH, LOG_DEBUG));
  EXPECT_TRUE(logged(SHTC_MSG_LDAP_006, LOG_TRACE));
  // A bind password over a connection without TLS is said to be one.
  EXPECT_TRUE(posted(HQ_W_LDAP_CLEAR_BIND));
}

// Uses the same subtree as the test before, but without a bind. The directory then leaves the
// password attribute out altogether, so there is no option and the load succeeds; an attribute
// sent without values would have failed it. With no bind password there is also no warning about
// one.
TEST_F(LdapLoad, PasswordsAreReadOnlyByTheBoundReader) {
  useDirectory("ou=logins,dc=test,dc=invalid");
  ASSERT_EQ(load(), 0u);
  int logins = 0;
  for (int32_t i = 0; i < state_.pendingDefinitionCount; ++i) {
    if (state_.pendingDefinitions[i]->id != SHTC_GROUP_LOGIN) continue;
    ++logins;
    EXPECT_EQ(findOption(state_.pendingDefinitions[i], u"zelUserPassword"), nullptr);
    EXPECT_NE(findOption(state_.pendingDefinitions[i], u"zelLoginName"), nullptr);
  }
  EXPECT_EQ(logins, 2);
  EXPECT_FALSE(posted(HQ_W_LDAP_CLEAR_BIND));
}

// The decoder's status comes back unchanged through readLogin, readLogins, readServers and run.
// The groups read so far are freed with the load, and the state never sees them.
TEST_F(LdapLoad, Base64PasswordThatDoesNotDecodeFailsTheLoad) {
  useDirectory("ou=badlogin,dc=test,dc=invalid");
  bindAs(sharedSlapd().readerDn(), sharedSlapd().readerPassword());
  EXPECT_EQ(load(), HQ_E_INVALID_ARG);
  EXPECT_TRUE(posted(HQ_E_INVALID_ARG));
  EXPECT_EQ(state_.pendingDefinitions, nullptr);
}

TEST_F(LdapLoad, ValuesTheTableDoesNotAcceptAreLeftOutWithAWarning) {
  useDirectory("ou=badvalues,dc=test,dc=invalid");
  ASSERT_EQ(load(), 0u);
  const TypedOptionGroup* server = group("bad-number");
  ASSERT_NE(server, nullptr);
  // A port "abc" would otherwise be a port 0: a listener on a port nobody chose.
  EXPECT_EQ(findOption(server, u"zelPort"), nullptr);
  EXPECT_EQ(findOption(server, u"zelRequiredEncryptionLevel"), nullptr);
  EXPECT_NE(findOption(server, u"zelCommand"), nullptr);
  const TypedOptionGroup* hatcher = state_.pendingDefinitions[0];
  EXPECT_EQ(findOption(hatcher, u"zelNetEncrKey"), nullptr);
  // A good value on the same hatcher entry is still parsed, so one refused value does not cost the
  // entry its others.
  EXPECT_EQ(findOption(hatcher, u"zelUUIDPort")->values[0]->value.i32, 18401);
  int warnings = 0;
  // The search starts and must match at position 0, so only records that begin with this id count.
  // The three are zelPort and zelRequiredEncryptionLevel of the server and zelNetEncrKey of the
  // hatcher.
  for (const testing::LogRecord& record : logger_.records)
    if (record.level == LOG_WARN && narrow(record.text).rfind("0x803fcfc5", 0) == 0) ++warnings;
  EXPECT_EQ(warnings, 3);
}

// readHatcher keeps the first entry and releases the other. Which one comes first is up to the
// directory, so the test counts the groups with the hatcher's id, 11, and asks for a server
// without saying which hatcher was kept.
TEST_F(LdapLoad, TwoHatchersOfThisMachineGiveOneHatcherGroup) {
  useDirectory("ou=two,dc=test,dc=invalid");
  ASSERT_EQ(load(), 0u);
  int hatchers = 0;
  for (int32_t i = 0; i < state_.pendingDefinitionCount; ++i) hatchers += state_.pendingDefinitions[i]->id == 11;
  EXPECT_EQ(hatchers, 1);
  EXPECT_NE(group("any"), nullptr);
}

TEST_F(LdapLoad, MoreServersThanTheRequestsSizeHintAreAllReturned) {
  useDirectory("ou=many,dc=test,dc=invalid");
  ASSERT_EQ(load(), 0u);
  // The 31 groups include the hatcher and exceed the size hint of 25, so the hint must not cut the
  // list. They still fit in the set's first 50 slots, so the set does not have to grow here.
  EXPECT_EQ(state_.pendingDefinitionCount, 31);
  EXPECT_EQ(state_.pendingDefinitions[31], nullptr);
}

// A list cut at the directory's size limit fails the load, and the limit is the last word: not a
// claim that the directory holds no server.
TEST_F(LdapLoad, SizeLimitReachedFailsTheLoadSayingSo) {
  // The subtree is that of the test before and only the bind differs, so the limit reached here is
  // the one that applies to the reader.
  useDirectory("ou=many,dc=test,dc=invalid");
  bindAs(sharedSlapd().readerDn(), sharedSlapd().readerPassword());
  EXPECT_EQ(load(), SHTC_E_LDAP_SEARCH);
  ASSERT_FALSE(sink_.posts.empty());
  EXPECT_EQ(sink_.posts.back().msgId, HQ_E_LDAP_SIZE_LIMIT);
  // The status is SHTC_E_LDAP_SEARCH although no such message was posted: noEntry returns it
  // silently when the search gave no result at all.
  EXPECT_FALSE(posted(SHTC_E_LDAP_SEARCH));
  EXPECT_EQ(state_.pendingDefinitions, nullptr);
}

TEST_F(LdapLoad, HatcherNameWithFilterCharactersIsMatchedLiterally) {
  useDirectory("ou=inject,dc=test,dc=invalid");
  // The C++ literal holds a single backslash, and the filter carries the name as
  // "a\2a\28b\29\5cc". The entry found is itself named "description=odd", so the match can only
  // come from its zelHatchercn value.
  nameHatcher("a*(b)\\c");
  ASSERT_EQ(load(), 0u);
  EXPECT_EQ(narrow({state_.pendingDefinitions[0]->name, state_.pendingDefinitions[0]->nameLength}),
            "description=odd,ou=inject,dc=test,dc=invalid");
}

// Unescaped, "*" would be a presence test and match a hatcher in this subtree. Escaped, it gives
// an answered search without entries, so the post names zelHatcher as the missing kind.
TEST_F(LdapLoad, HatcherNameThatIsAWildcardMatchesNoHatcher) {
  useDirectory("ou=inject,dc=test,dc=invalid");
  nameHatcher("*");
  EXPECT_EQ(load(), SHTC_E_LDAP_SEARCH);
  ASSERT_FALSE(sink_.posts.empty());
  EXPECT_EQ(sink_.posts.back().msgId, SHTC_E_LDAP_SEARCH);
  EXPECT_NE(sink_.posts.back().text.find(u"zelHatcher"), std::u16string::npos);
}

TEST_F(LdapLoad, NoEntryFailsWithTheKindThatIsMissing) {
  struct Case {
    const char* base;
    const char* name;
    const char16_t* missing;
  };
  // In the first case a hatcher is found and the server search comes back empty. The third base
  // does not exist, and it is reported like an empty answer, not like a failed search.
  for (const Case& c : {Case{"ou=noservers,dc=test,dc=invalid", "", u"zelServer"},
                        Case{"ou=names,dc=test,dc=invalid", "nobody", u"zelHatcher"},
                        Case{"ou=absent,dc=test,dc=invalid", "", u"zelHatcher"}}) {
    SCOPED_TRACE(c.base);
    sink_.posts.clear();
    useDirectory(c.base);
    nameHatcher(c.name);
    // A null name makes readHatcher search by host, so the cases without a name do not depend on
    // the text nameHatcher stored.
    if (!*c.name) state_.hatcherName = nullptr;
    EXPECT_EQ(load(), SHTC_E_LDAP_SEARCH);
    ASSERT_FALSE(sink_.posts.empty());
    EXPECT_EQ(sink_.posts.back().msgId, SHTC_E_LDAP_SEARCH);
    EXPECT_NE(sink_.posts.back().text.find(c.missing), std::u16string::npos);
    EXPECT_EQ(state_.pendingDefinitions, nullptr);
  }
}

TEST_F(LdapLoad, UnreachableOrRefusingDirectoryFailsTheConnect) {
  struct Case {
    const char* what;
    std::string url;
    bool wrongPassword;
  };
  const std::string url = sharedSlapd().url() + "/ou=hosts,dc=test,dc=invalid";
  for (const Case& c : {Case{"wrong bind password", url, true},
                        Case{"no directory on the port",
                             "ldap://127.0.0.1:" + std::to_string(testing::claimedPort()), false},
                        Case{"ldaps to the plain port", "ldaps://127.0.0.1:" + std::to_string(sharedSlapd().port()),
                             false},
                        Case{"critical extension not understood", url + std::string(4, '?') + "!x-unknown", false},
                        Case{"not an LDAP URL", "http://127.0.0.1/", false}}) {
    SCOPED_TRACE(c.what);
    sink_.posts.clear();
    useUrl(c.url);
    // The wrong password contains the right one, so the search for the right one in the post below
    // would find either of them.
    if (c.wrongPassword) bindAs(sharedSlapd().readerDn(), "not-" + sharedSlapd().readerPassword());
    EXPECT_EQ(load(), SHTC_E_LDAP_CONNECT);
    // Two posts at least: the extension's reason comes first and SHTC_E_LDAP_CONNECT from run
    // comes last.
    ASSERT_GE(sink_.posts.size(), 2u);
    EXPECT_EQ(sink_.posts.back().msgId, SHTC_E_LDAP_CONNECT);
    // The extension says why; the password is never part of it.
    EXPECT_EQ(narrow(sink_.posts.front().text).find(sharedSlapd().readerPassword()), std::string::npos);
  }
}

TEST_F(LdapLoad, TlsByLdapsOrStartTlsCarriesTheBind) {
  const std::string base = "/ou=logins,dc=test,dc=invalid";
  // The first URL uses TLS from the start and the second turns a plain connection into one. Both
  // must give the same five groups without the warning about a password sent in clear.
  for (const std::string& url : {sharedSlapd().ldapsUrl() + base, sharedSlapd().url() + base + std::string(4, '?') + "!StartTLS"}) {
    SCOPED_TRACE(url);
    sink_.posts.clear();
    useUrl(url);
    bindAs(sharedSlapd().readerDn(), sharedSlapd().readerPassword());
    ASSERT_EQ(load(), 0u) << narrow(sink_.posts.empty() ? u"" : sink_.posts.back().text);
    EXPECT_FALSE(posted(HQ_W_LDAP_CLEAR_BIND));
    EXPECT_EQ(state_.pendingDefinitionCount, 5);
    // The state keeps the set of a successful load, so it is freed and its pointer cleared before
    // the next round loads into the same state.
    hqTypedOptionSetFree(&pool_, state_.pendingDefinitions);
    state_.pendingDefinitions = nullptr;
  }
}

TEST_F(LdapLoad, DirectoryWithAnUntrustedCertificateOrStoppedFailsTheConnect) {
  // A server of its own can be stopped here without disturbing the shared one that other tests
  // use.
  testing::SlapdServer server;
  std::string error;
  ASSERT_TRUE(server.start({{"dc=test,dc=invalid", {HQ_SOURCE_DIR "/hatcher/config/ldap/tests/scenarios.ldif"}}},
                           &error))
      << error;
  // Its certificate is its own, not the one this program trusts.
  useUrl(server.url() + "/ou=hosts,dc=test,dc=invalid" + std::string(4, '?') + "!StartTLS");
  EXPECT_EQ(load(), SHTC_E_LDAP_CONNECT);
  EXPECT_TRUE(posted(HQ_E_LDAP_OPERATION));
  // Cleared so that the last check cannot be met by the post of the first failure.
  sink_.posts.clear();
  useUrl(server.url() + "/ou=hosts,dc=test,dc=invalid");
  // The same server answers without TLS, which shows that the first load failed over the
  // certificate and that the later one fails because the server is stopped.
  ASSERT_EQ(load(), 0u);
  hqTypedOptionSetFree(&pool_, state_.pendingDefinitions);
  state_.pendingDefinitions = nullptr;
  server.stop();
  EXPECT_EQ(load(), SHTC_E_LDAP_CONNECT);
  EXPECT_TRUE(posted(HQ_E_LDAP_OPERATION));
}

TEST_F(LdapLoad, MissingExtensionFailsTheLoad) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/hq-no-modules-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  KernelConfig config;
  config.moduleDir = folder;
  // The new kernel looks for modules in the empty folder. The global and the state's pointer both
  // referred to the old kernel and must be moved to this one before the load.
  kernel_ = createHostKernel(config);
  hqKernel = kernel_.get();
  state_.kernel = kernel_.get();
  // The directory itself is a good one, so the missing extension is the only reason left for the
  // load to fail.
  useDirectory("ou=hosts,dc=test,dc=invalid");
  EXPECT_EQ(load(), SHTC_E_LDAP_EXT_MISSING);
  EXPECT_TRUE(posted(SHTC_E_LDAP_EXT_MISSING));
  rmdir(folder);
}

}  // namespace
}  // namespace hq

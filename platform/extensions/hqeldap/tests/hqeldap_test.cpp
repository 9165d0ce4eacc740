/*
 * Tests the two parts of the LDAP extension that need no directory: building and releasing entry
 * groups, and resolving a request into a connection target. The group tests use a counting pool,
 * whose live count must return to zero, and make its allocations fail in turn. The target tests
 * run tables of requests through resolveTarget and compare status and fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/extensions/hqeldap/connection_target.h"
#include "platform/extensions/hqeldap/entry_groups.h"
#include "runtime/testsupport/counting_pool.h"

namespace hq::eldap {
namespace {

using hq::testing::CountingPool;

TEST(LdapEntryGroups, EntryBecomesAGroupOfNamedOptionsWithTextValues) {
  CountingPool pool;
  TypedOptionGroup* group = nullptr;
  // The last value holds a two-byte UTF-8 sequence: its five bytes must come out as four UTF-16
  // units.
  ASSERT_EQ(makeEntryGroup(&pool, u"cn=x", {{"zelPort", {"1", "2"}}, {"zelCommand", {"caf\xc3\xa9"}}}, &group), 0u);
  EXPECT_EQ(std::u16string(group->name, group->nameLength), u"cn=x");
  ASSERT_EQ(group->entryCount, 2);
  EXPECT_EQ(std::u16string(group->entries[0]->name), u"zelPort");
  ASSERT_EQ(group->entries[0]->valueCount, 2);
  EXPECT_EQ(group->entries[0]->values[1]->kind, 0u);
  EXPECT_EQ(std::u16string(group->entries[1]->values[0]->text), u"caf\u00e9");
  hqTypedOptionGroupFree(&pool, group);
  EXPECT_EQ(pool.live(), 0u);
}

TEST(LdapEntryGroups, TextThatIsNotUtf8OrNoMemoryLeavesNothing) {
  CountingPool pool;
  TypedOptionGroup* group = nullptr;
  // The bad bytes sit in the last value of the last attribute, so a finished option and the value
  // "ok" already exist when the conversion fails and have to be undone.
  const std::vector<RawAttribute> attributes = {{"zelPort", {"1"}}, {"zelCommand", {"ok", "\xff\xfe"}}};
  EXPECT_EQ(makeEntryGroup(&pool, u"cn=x", attributes, &group), HQ_E_LDAP_TEXT);
  EXPECT_EQ(group, nullptr);
  EXPECT_EQ(pool.live(), 0u);
  // Each allocation in turn fails, until none is left to fail.
  for (uint64_t n = 1;; ++n) {
    pool.failAllocation(n);
    Status status = makeEntryGroup(&pool, u"cn=x", {{"zelPort", {"1", "2"}}}, &group);
    if (status == 0) {
      // This group takes ten allocations: the group, its name, the entry list, the option, its
      // name, the value list, and a value plus its text for each of two values. The looser bound
      // just shows that the loop did not succeed early.
      EXPECT_GT(n, 5u);
      hqTypedOptionGroupFree(&pool, group);
      break;
    }
    EXPECT_EQ(status, HQ_E_NOMEM) << n;
    // Checked for each n, so a leak is tied to the allocation whose failure caused it.
    EXPECT_EQ(pool.live(), 0u) << n;
  }
  EXPECT_EQ(pool.live(), 0u);
}

TEST(LdapEntryGroups, ReleaseFreesTheEntriesNotTakenOut) {
  CountingPool pool;
  std::vector<TypedOptionGroup*> groups(3);
  for (TypedOptionGroup*& group : groups) ASSERT_EQ(makeEntryGroup(&pool, u"cn=x", {{"a", {"v"}}}, &group), 0u);
  TypedOptionGroup** array = makeEntryArray(&pool, groups);
  ASSERT_NE(array, nullptr);
  // Three groups fill slots 0 to 2, and slot 3 is the terminator.
  EXPECT_EQ(array[3], nullptr);
  TypedOptionGroup* taken = array[1];
  // Nulling the slot is how a caller takes a group over. The middle one is chosen so that a
  // release stopping at the first null would leak the group in slot 2.
  array[1] = nullptr;
  releaseEntryArray(&pool, array);
  // Freed after the array, which shows that the release left the taken group alone.
  hqTypedOptionGroupFree(&pool, taken);
  EXPECT_EQ(pool.live(), 0u);
}

// One request and its expected outcome. An empty url selects the host and port form; the fields
// after status count only when status is 0.
struct TargetCase {
  const char* what;
  std::u16string url;
  std::u16string host;
  uint32_t port;
  Status status;
  std::string uri;
  std::string base;
  bool startTls;
  bool ldaps;
};

// Covers both request forms. Without a port the URI gets 389 for ldap and 636 for ldaps, while a
// given 1389 is kept. An unknown extension is ignored unless an exclamation mark makes it
// critical, and an IPv6 address gains brackets.
TEST(LdapConnectionTarget, RequestsGiveWhereToConnect) {
  const TargetCase cases[] = {
      {"url", u"ldap://dir.example:1389/dc=example,dc=org??sub", u"", 0, 0, "ldap://dir.example:1389",
       "dc=example,dc=org", false, false},
      {"ldaps", u"ldaps://dir.example/ou=x", u"", 0, 0, "ldaps://dir.example:636", "ou=x", false, true},
      {"StartTLS", u"ldap://dir.example/??" u"?" u"?StartTLS", u"", 0, 0, "ldap://dir.example:389", "", true, false},
      {"critical StartTLS", u"ldap://dir.example/??" u"?" u"?!starttls", u"", 0, 0, "ldap://dir.example:389", "",
       true, false},
      {"unknown critical extension", u"ldap://dir.example/??" u"?" u"?!x-new", u"", 0, HQ_E_LDAP_SETTINGS, "", "",
       false, false},
      {"unknown extension", u"ldap://dir.example/??" u"?" u"?x-new", u"", 0, 0, "ldap://dir.example:389", "",
       false, false},
      {"other scheme", u"ldapi:///", u"", 0, HQ_E_LDAP_SETTINGS, "", "", false, false},
      {"no host", u"ldap:///dc=x", u"", 0, HQ_E_LDAP_SETTINGS, "", "", false, false},
      {"host and port", u"", u"dir.example", 1389, 0, "ldap://dir.example:1389", "", false, false},
      {"default port", u"", u"dir.example", 0, 0, "ldap://dir.example:389", "", false, false},
      {"IPv6 address", u"", u"::1", 0, 0, "ldap://[::1]:389", "", false, false},
      {"host with URL characters", u"", u"evil/dc=x??sub", 0, HQ_E_LDAP_SETTINGS, "", "", false, false},
      {"two hosts", u"", u"a b", 0, HQ_E_LDAP_SETTINGS, "", "", false, false},
      {"no host at all", u"", u"", 0, HQ_E_LDAP_SETTINGS, "", "", false, false},
      {"unpaired surrogate", u"", u"a\xd800", 0, HQ_E_LDAP_TEXT, "", "", false, false},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.what);
    LdapConnectRequest request{};
    // An empty string still has a non-null data pointer, so null is passed explicitly to say that
    // there is no URL.
    request.url = c.url.empty() ? nullptr : c.url.data();
    request.urlLength = c.url.size();
    request.host = c.host.data();
    request.hostLength = c.host.size();
    request.port = c.port;
    ConnectionTarget target;
    const char* reason = nullptr;
    ASSERT_EQ(resolveTarget(request, &target, &reason), c.status);
    // After a failure the target's contents are not specified, so they are not compared.
    if (c.status) continue;
    EXPECT_EQ(target.uri, c.uri);
    EXPECT_EQ(target.base, c.base);
    EXPECT_EQ(target.startTls, c.startTls);
    EXPECT_EQ(target.ldaps, c.ldaps);
  }
}

// Tries the four combinations of name and password: both or neither resolve, and one without the
// other is a settings error.
TEST(LdapConnectionTarget, BindNameAndPasswordGoTogether) {
  const std::u16string host = u"dir.example", name = u"cn=reader", password = u"pw";
  struct Case {
    bool name;
    bool password;
    Status status;
  };
  for (const Case& c : {Case{true, true, 0}, Case{false, false, 0}, Case{true, false, HQ_E_LDAP_SETTINGS},
                        Case{false, true, HQ_E_LDAP_SETTINGS}}) {
    LdapConnectRequest request{};
    request.host = host.data();
    request.hostLength = host.size();
    // What is not set stays null with length 0 from the request's value initialization, which
    // stands for an absent text.
    if (c.name) request.bindName = name.data(), request.bindNameLength = name.size();
    if (c.password) request.bindPassword = password.data(), request.bindPasswordLength = password.size();
    ConnectionTarget target;
    const char* reason = nullptr;
    EXPECT_EQ(resolveTarget(request, &target, &reason), c.status) << c.name << c.password;
  }
}

}  // namespace
}  // namespace hq::eldap

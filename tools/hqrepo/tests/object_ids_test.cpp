/*
 * Checks the mapping between LDIF dns and repository object ids in both directions, and the ids
 * built for objects an import adds. The escaping must be reversible, with exactly one accepted id
 * for a dn.
 */
#include "tools/hqrepo/object_ids.h"

#include <gtest/gtest.h>

namespace hq::repo {
namespace {

TEST(ObjectIds, DnsBecomeIdsAQueryCanCarryAndComeBack) {
  struct Case {
    const char* dn;
    const char* id;
  } cases[] = {
      {"zelServerCn=workspace1,ou=servers,dc=example,dc=org", "zelServerCn=workspace1,ou=servers,dc=example,dc=org"},
      {"cn=O'Brien", "cn=O%27Brien"},
      {"cn=\"a\"<b>&c]d", "cn=%22a%22%3Cb>%26c%5Dd"},
      {"cn=100%", "cn=100%25"},
      {"cn=Ärger", "cn=Ärger"},
  };
  // Both directions run on the same pair, so a change to one side alone fails.
  for (const Case& c : cases) {
    EXPECT_EQ(objectIdFromDn(c.dn), c.id) << c.dn;
    EXPECT_EQ(dnFromObjectId(c.id), std::optional<std::string>(c.dn)) << c.id;
  }
}

TEST(ObjectIds, IdsNoDnGivesAreRefused) {
  // Refused are a raw character that needs escaping, cut-off or non-hex escapes, and %41, which
  // spells an A that needs no escape; accepting it would give one dn two ids.
  for (const char* id : {"cn=O'Brien", "a]", "100%", "%4", "%41", "%zz", "%2"})
    EXPECT_EQ(dnFromObjectId(id), std::nullopt) << id;
  EXPECT_EQ(dnFromObjectId("A5SV0001.AZ000011"), std::optional<std::string>("A5SV0001.AZ000011"));
}

TEST(ObjectIds, BroughtObjectsAreNamedAfterTheirOwner) {
  EXPECT_EQ(connectionId("zelServerCn=a,o=x", "Bridge"), "cn=Bridge,zelServerCn=a,o=x");
  EXPECT_EQ(machineTreeId("zelServerCn=a,o=x"), "cn=MachineGroup,zelServerCn=a,o=x");
  EXPECT_EQ(machineId("host'1"), "cn=host%271,ou=machines");
}

}  // namespace
}  // namespace hq::repo

/*
 * Runs LDIF text through importLdif and compares the objects, links and notes it produces. The
 * text is first parsed into records by recordsOf, then import gathers the repository, notes and
 * error in one Imported, and object looks up results by id. Most comparisons take whole ordered
 * lists, so an extra, missing or reordered entry fails as surely as a wrong value. The import, the
 * later check of the repository and the writing to XML are separate steps, and the tests fix which
 * of them refuses what.
 */
#include "tools/hqrepo/ldif_import.h"

#include <gtest/gtest.h>

#include "tools/hqrepo/tests/ldif_text.h"

namespace hq::repo {
namespace {

using testing::recordsOf;

// Everything one import gives back. The notes tell what was left out or will not build and can be
// present while ok is true; error is meant for a run where ok is false.
struct Imported {
  bool ok = false;
  meta::Repository repository;
  std::vector<std::string> notes;
  std::string error;
};

// A failure to parse the text is not reported here: recordsOf drops its error, so bad LDIF shows
// up as missing objects.
Imported import(const std::string& ldif) {
  Imported result;
  result.ok = importLdif(recordsOf(ldif), "Test", &result.repository, &result.notes, &result.error);
  return result;
}

// Looks the id up in byId, which holds positions in objects. An unknown id gives a shared empty
// object instead of a crash, so a comparison then fails on its values and an empty id serves as
// the test for absence. The reference points into the repository, which must outlive it.
const meta::MetaObject& object(const meta::Repository& repository, const std::string& id) {
  static const meta::MetaObject none;
  auto found = repository.byId.find(id);
  return found == repository.byId.end() ? none : repository.objects[found->second];
}

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Associations = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A hatcher record the tests extend by appending more records; the blank line at its end is what
// keeps the next dn from joining it. The double colon marks the password as base64. It has two
// machine names, a numeric operator port and a named UUID service, so both ways to give a port are
// covered.
const char kHatcher[] =
    "dn: zelHatcherCn=h1,o=x\nobjectClass: zelHatcher\nzelHatcherCn: h1\nzelMachineDNSName: localhost\n"
    "zelMachineDNSName: build01\nzelOperatorPort: 8571\nzelUUIDService: hquuid\nzelOperatorPassword:: czNjcmV0\n"
    "zelLogicalName: WS\nzelLogFile: /tmp/h.log\nzelMasterPort: 9\n\n";

// The file the sample configuration imports to is kept in the tree; any change of the import
// shows here first.
TEST(LdifImport, TheSampleGivesTheExampleRepository) {
  const std::string source = HQ_SOURCE_DIR;
  Imported sample = import(testing::fileText(source + "/examples/hatcher.ldif"));
  ASSERT_TRUE(sample.ok) << sample.error;
  // The import named the repository "Test", and the stored file carries its own name, so this must
  // be set before the texts are compared.
  sample.repository.name = "Sample";
  std::string error;
  ASSERT_TRUE(meta::checkRepository(sample.repository, &error)) << error;
  EXPECT_EQ(meta::writeRepository(sample.repository), testing::fileText(source + "/examples/metadata/sample.xml"));
  // Left-out values are counted per attribute, not noted one by one, and the wording follows the
  // count: 1 value, 4 values.
  EXPECT_EQ(sample.notes, (std::vector<std::string>{
                              "zelEnvironmentVariables: 1 value left out (a repository has no place for it)",
                              "zelLogicalName: 4 values left out (a repository has no place for it)"}));
}

// One hatcher record becomes several objects: itself, a connection for each of its two ports, a
// machine tree and the machines. The ids of the connections and the tree are built from the
// hatcher's id, which is how the test finds them.
TEST(LdifImport, HatcherBringsItsConnectionsAndMachines) {
  Imported r = import(kHatcher);
  ASSERT_TRUE(r.ok) << r.error;
  const meta::MetaObject& hatcher = object(r.repository, "zelHatcherCn=h1,o=x");
  EXPECT_EQ(hatcher.type, "ServerComponent");
  EXPECT_EQ(hatcher.attributes, (Pairs{{"Name", "h1"}, {"PublicType", "Hatcher.Rux"}}));
  // The password arrives decoded from base64, and as a property; a login's password is an
  // attribute instead.
  EXPECT_EQ(hatcher.properties, (Pairs{{"Password", "s3cret"}, {"LogFile", "/tmp/h.log"}}));
  EXPECT_EQ(hatcher.associations,
            (Associations{{"SourceConnections", {"cn=Operator,zelHatcherCn=h1,o=x", "cn=UUID,zelHatcherCn=h1,o=x"}},
                          {"SoftwareTrees", {"cn=MachineGroup,zelHatcherCn=h1,o=x"}}}));
  // Both connections take the first machine name, localhost, as their host; build01 appears in the
  // tree alone. A numeric port is stored as Port, a service name as Service.
  EXPECT_EQ(object(r.repository, "cn=Operator,zelHatcherCn=h1,o=x").attributes,
            (Pairs{{"HostName", "localhost"}, {"Port", "8571"}, {"ApplicationProtocol", "Operator"}}));
  EXPECT_EQ(object(r.repository, "cn=UUID,zelHatcherCn=h1,o=x").attributes,
            (Pairs{{"HostName", "localhost"}, {"Service", "hquuid"}, {"ApplicationProtocol", "UUID"}}));
  const meta::MetaObject& tree = object(r.repository, "cn=MachineGroup,zelHatcherCn=h1,o=x");
  EXPECT_EQ(tree.attributes, (Pairs{{"TreeType", "MachineGroup"}}));
  EXPECT_EQ(tree.associations,
            (Associations{{"Members", {"cn=localhost,ou=machines", "cn=build01,ou=machines"}}}));
  // Machine ids hold the host name and no owner, so records that name the same host refer to the
  // same id.
  EXPECT_EQ(object(r.repository, "cn=build01,ou=machines").attributes, (Pairs{{"Name", "build01"}}));
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "zelLogicalName: 1 value left out (a repository has no place for it)",
                         "zelMasterPort: 1 value left out (a repository has no place for it)"}));
}

// The server record names no hatcher, yet it must come out linked to the one in the file. Its
// login is written in capitals and its record comes last, so the reference has to be matched
// without regard to case and after all records are known.
TEST(LdifImport, ServersUseTheHatchersAndTheirLogin) {
  Imported r = import(std::string(kHatcher) +
                      "dn: zelServerCn=s1,o=x\nobjectClass: zelServer\nzelServerCn: s1\nzelMachineDNSName: localhost\n"
                      "zelProtocol: MultiBridge\nzelService: hqsvc\nzelCommand: /bin/s\n"
                      "zelMultiUserObject: ZELLOGINCN=L,O=X\nzelNetEncrAlg: AES\nzelNetEncrAlg: DES\n\n"
                      "dn: zelServerCn=mq,o=x\nobjectClass: zelServer\nzelServerCn: mq\nzelProtocol: MessageQueuing\n"
                      "zelQName: Q1\nzelQJMSDest: J1\nzelQChannel: C\n\n"
                      "dn: zelLoginCn=l,o=x\nobjectClass: zelLogin\nzelLoginCn: l\nzelLoginName: svc\n"
                      "zelUserPassword: pw\nzelDomainName: D\n\n");
  ASSERT_TRUE(r.ok) << r.error;
  const meta::MetaObject& server = object(r.repository, "zelServerCn=s1,o=x");
  EXPECT_EQ(server.attributes, (Pairs{{"Name", "s1"}}));
  // A repeated LDIF attribute becomes repeated properties of one name, in file order; they are
  // neither joined nor reduced to the last.
  EXPECT_EQ(server.properties,
            (Pairs{{"Command", "/bin/s"}, {"ServerEncryptionAlgorithms", "AES"}, {"ServerEncryptionAlgorithms", "DES"}}));
  // The login link carries the id of the login record, zelLoginCn=l,o=x, not the capital spelling
  // the server used.
  EXPECT_EQ(server.associations, (Associations{{"UsingComponents", {"zelHatcherCn=h1,o=x"}},
                                               {"SourceConnections", {"cn=MultiBridge,zelServerCn=s1,o=x"}},
                                               {"SoftwareTrees", {"cn=MachineGroup,zelServerCn=s1,o=x"}},
                                               {"InitProcesses", {"zelLoginCn=l,o=x"}}}));
  EXPECT_EQ(object(r.repository, "cn=MultiBridge,zelServerCn=s1,o=x").attributes,
            (Pairs{{"HostName", "localhost"}, {"Service", "hqsvc"}, {"ApplicationProtocol", "MultiBridge"}}));
  // A queue server has no port: its protocol stays on it, and it has no connection.
  const meta::MetaObject& queue = object(r.repository, "zelServerCn=mq,o=x");
  // The queue name keeps its LDIF name while the JMS destination is renamed. The exact comparison
  // also proves that zelQChannel brings no property.
  EXPECT_EQ(queue.properties, (Pairs{{"zelQName", "Q1"}, {"jmsDestName", "J1"}, {"ApplicationProtocol", "MessageQueuing"}}));
  // With no machine name in the record there is no machine tree either.
  EXPECT_EQ(queue.associations, (Associations{{"UsingComponents", {"zelHatcherCn=h1,o=x"}}}));
  const meta::MetaObject& login = object(r.repository, "zelLoginCn=l,o=x");
  EXPECT_EQ(login.type, "Login");
  EXPECT_EQ(login.attributes, (Pairs{{"Name", "l"}, {"UserID", "svc"}, {"Password", "pw"}}));
  EXPECT_EQ(login.properties, (Pairs{{"AuthenticationDomain", "D"}}));
}

// The build skips a server whose login is not in the file; the repository leaves it out, so it is
// never launched as the hatcher's own user instead.
TEST(LdifImport, RecordsTheRepositoryCannotTakeAsTheBuildWould) {
  // Three records that cause trouble follow a good hatcher: a server with a missing login, a
  // record of a class the repository does not hold, and a hatcher without ports.
  Imported r = import(std::string(kHatcher) +
                      "dn: zelServerCn=s1,o=x\nobjectClass: zelServer\nzelServerCn: s1\nzelProtocol: Bridge\n"
                      "zelPort: 1\nzelMultiUserObject: zelLoginCn=gone,o=x\n\n"
                      "dn: cn=dep,o=x\nobjectClass: zelDependentHatcher\n\n"
                      "dn: cn=h2,o=x\nobjectClass: zelHatcher\nzelMachineDNSName: localhost\n\n");
  // Trouble with single records gives notes and leaves the import successful; a caller that looks
  // at ok alone will not learn of it.
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(object(r.repository, "zelServerCn=s1,o=x").id.empty());
  EXPECT_TRUE(object(r.repository, "cn=dep,o=x").id.empty());
  // The notes are searched, not compared as a whole, because the good hatcher adds its own about
  // left-out values.
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(),
                      "zelServerCn=s1,o=x: left out, its login \"zelLoginCn=gone,o=x\" is not among the records"),
            r.notes.end());
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(),
                      "cn=dep,o=x: left out (a repository holds hatchers, servers and logins only)"),
            r.notes.end());
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(),
                      "cn=h2,o=x: a hatcher without operator or UUID port does not build from a repository"),
            r.notes.end());
  // Unlike the other two, the hatcher without ports stays in the repository and is just noted.
  EXPECT_EQ(object(r.repository, "cn=h2,o=x").type, "ServerComponent");
  // Two records with one dn would need the same object id, so this fails the whole import instead
  // of leaving a note.
  Imported twice = import(std::string(kHatcher) + kHatcher);
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.error, "the dn \"zelHatcherCn=h1,o=x\" names two records");
}

// Texts from a hostile file keep their exact value: characters a query cannot carry are escaped
// in ids only, and values XML cannot hold are refused before anything is written.
TEST(LdifImport, HostileTextsReadBackExactlyOrAreRefused) {
  // Each character escaped in an id occurs in this dn, and the name repeats them except for the
  // percent sign. The command holds a line break, a tab and a trailing space, which careless XML
  // writing would lose.
  Imported r = import(
      "dn: zelServerCn=a'b\"<&]%,o=x\nobjectClass: zelServer\nzelServerCn: a'b\"<&]\nzelProtocol: Bridge\n"
      "zelPort: 1\nzelCommand:: L2Jpbi9zCmxpbmUgdHdvCSB0YWIg\nzelObjectServerParms: <x a=\"&amp;\"/>\n\n");
  ASSERT_TRUE(r.ok) << r.error;
  // The server and its Bridge connection; the record names no machine, so no tree is made.
  ASSERT_EQ(r.repository.objects.size(), 2u);
  // The percent sign itself becomes %25, otherwise a dn that already contains %27 could not be
  // told from an escaped quote.
  EXPECT_EQ(r.repository.objects[0].id, "zelServerCn=a%27b%22%3C%26%5D%25,o=x");
  std::string error;
  ASSERT_TRUE(meta::checkRepository(r.repository, &error)) << error;
  meta::Repository back;
  ASSERT_TRUE(meta::readRepository(meta::writeRepository(r.repository), &back, &error)) << error;
  // Compared after writing and reading back, so this covers XML escaping too. The &amp; in the
  // parameters is plain text here and must not turn into a bare ampersand.
  EXPECT_EQ(back.objects[0].attributes, (Pairs{{"Name", "a'b\"<&]"}}));
  EXPECT_EQ(back.objects[0].properties,
            (Pairs{{"Command", "/bin/s\nline two\t tab "}, {"ObjectServerParms", "<x a=\"&amp;\"/>"}}));

  // The import accepts this value and checkRepository refuses it, so a caller has to check before
  // it writes.
  Imported control = import("dn: cn=c,o=x\nobjectClass: zelServer\nzelCommand:: AWE=\n\n");
  ASSERT_TRUE(control.ok) << control.error;
  EXPECT_FALSE(meta::checkRepository(control.repository, &error));
}

}  // namespace
}  // namespace hq::repo

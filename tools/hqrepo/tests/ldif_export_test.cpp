/*
 * Tests the LDIF export against the importer and the repository's XML form. A round trip shows
 * that exporting and importing again changes nothing, and two further tests compare the whole
 * exported text, one of them also the notes. The helpers build a repository from LDIF or from XML
 * and report a failure without ending the test.
 */
#include "tools/hqrepo/ldif_export.h"

#include <gtest/gtest.h>

#include "tools/hqrepo/ldif_import.h"
#include "tools/hqrepo/tests/ldif_text.h"

namespace hq::repo {
namespace {

// The import's notes are thrown away, so values the importer leaves out do not fail a test by
// themselves.
meta::Repository imported(const std::string& ldif) {
  meta::Repository repository;
  std::vector<std::string> notes;
  std::string error;
  EXPECT_TRUE(importLdif(testing::recordsOf(ldif), "Test", &repository, &notes, &error)) << error;
  return repository;
}

meta::Repository read(const std::string& xml) {
  meta::Repository repository;
  std::string error;
  EXPECT_TRUE(meta::readRepository(xml, &repository, &error)) << error;
  return repository;
}

// Values the LDIF reader would change when written plainly: blanks around them, a leading colon,
// line breaks, a password; none may come back different.
const char kAwkward[] =
    "dn: zelHatcherCn=h1,o=x\nobjectClass: zelHatcher\nzelHatcherCn: h1\nzelMachineDNSName: localhost\n"
    "zelOperatorService: hqop\nzelUUIDPort: 8572\nzelOperatorPassword:: czNjcmV0\nzelVerbose: TRUE\n\n"
    "dn: zelServerCn=s1,o=x\nobjectClass: zelServer\nzelServerCn: s1\nzelMachineDNSName: localhost\n"
    "zelProtocol: Bridge\nzelPort: 8591\nzelCommand::IC9iaW4vcyAtLWEgOmIK\nzelObjectServerParms:: OnN0YXJ0\n"
    "zelEnvironmentVariables: A=1\nzelUserPassword: pw\nzelDomainName: Überall\n\n";

// export then import gives the same repository, hence the same groups; and exporting that again
// gives the same LDIF.
TEST(LdifExport, ExportThenImportGivesTheSameRepository) {
  const std::string source = HQ_SOURCE_DIR;
  for (const std::string& ldif : {testing::fileText(source + "/examples/hatcher.ldif"), std::string(kAwkward)}) {
    // Writing and reading the XML first means the export sees a repository as it comes from a
    // file, not as the importer left it in memory.
    const meta::Repository first = read(meta::writeRepository(imported(ldif)));
    std::vector<std::string> notes;
    const std::string exported = exportLdif(first, &notes);
    // No notes are expected: what the import kept, the export must be able to write.
    EXPECT_EQ(notes, std::vector<std::string>{});
    const meta::Repository second = imported(exported);
    // Comparing the written texts covers ids, values and order at once; the exported LDIF is shown
    // when they differ.
    EXPECT_EQ(meta::writeRepository(second), meta::writeRepository(first)) << exported;
    // notes is only passed along here and not checked again.
    EXPECT_EQ(exportLdif(read(meta::writeRepository(second)), &notes), exported);
  }
}

TEST(LdifExport, RecordsAsTheReaderTakesThem) {
  std::vector<std::string> notes;
  const std::string exported = exportLdif(read(meta::writeRepository(imported(kAwkward))), &notes);
  // Differs from kAwkward in two places: zelEnvironmentVariables is gone, as the import leaves it
  // out, and zelUserPassword turns from plain text into base64, where two bytes give three digits
  // and one "=". The domain name stays plain because bytes above 0x7f do not force base64; control
  // characters and certain blanks or colons do.
  EXPECT_EQ(exported,
            "# The hatchers, servers and logins of the repository \"Test\", written by hqrepo export.\n\n"
            "dn: zelHatcherCn=h1,o=x\nobjectClass: zelHatcher\nzelHatcherCn: h1\nzelMachineDNSName: localhost\n"
            "zelOperatorService: hqop\nzelUUIDPort: 8572\nzelOperatorPassword:: czNjcmV0\nzelVerbose: TRUE\n\n"
            "dn: zelServerCn=s1,o=x\nobjectClass: zelServer\nzelServerCn: s1\nzelMachineDNSName: localhost\n"
            "zelProtocol: Bridge\nzelPort: 8591\nzelCommand:: IC9iaW4vcyAtLWEgOmIK\nzelObjectServerParms:: OnN0YXJ0\n"
            "zelUserPassword:: cHc=\nzelDomainName: Überall\n\n");
}

// What LDIF cannot hold is named, and the rest is still written.
TEST(LdifExport, WhatLdifCannotHoldIsNamed) {
  // The line break in the repository's name must become a blank in the heading, otherwise "dn:
  // cn=x" would start a line of its own. LB stands before OP, so the operator port has to be found
  // by protocol and not by position. A quote is accepted in the name of SA but not in an id, where
  // dnFromObjectId gives no dn.
  const meta::Repository repository = read(R"(<Repository Name="C&#10;dn: cn=x">
  <ServerComponent Id="HA" Name="Hatcher A" PublicType="Hatcher.Rux" ClassIdentifier="6A829631">
    <Property Name="OperatorPassword" Value="op"/>
    <SourceConnections><Ref Id="LB"/><Ref Id="OP"/></SourceConnections>
  </ServerComponent>
  <TCPIPConnection Id="LB" HostName="peer-a" Port="8561" ApplicationProtocol="LoadBalance"/>
  <TCPIPConnection Id="OP" HostName="peer-a" Port="8571" ApplicationProtocol="Operator"/>
  <ServerComponent Id="SA" Name="a'">
    <Property Name="LBStartSize" Value="1"/>
    <Property Name="Command" Value="/bin/a"/>
    <UsingComponents><Ref Id="HA"/></UsingComponents>
    <SourceConnections><Ref Id="B1"/><Ref Id="B2"/></SourceConnections>
    <InitProcesses><Ref Id="LG"/><Ref Id="LG2"/></InitProcesses>
  </ServerComponent>
  <TCPIPConnection Id="B1" HostName="peer-a" Port="8591" ApplicationProtocol="Bridge"/>
  <TCPIPConnection Id="B2" HostName="peer-a" Port="8592" ApplicationProtocol="MultiBridge"/>
  <Login Id="LG" Name="lbadmin" UserID="lbuser" Password="s3cret"/>
  <Login Id="LG2" Name="other" UserID="u2"/>
  <LogicalServer Id="LS1" Name="Cluster One"><UsingComponents><Ref Id="SA"/></UsingComponents></LogicalServer>
  <ServerComponent Id="bad'id"/>
</Repository>)");
  std::vector<std::string> notes;
  const std::string exported = exportLdif(repository, &notes);
  // LG2 is left out as a login of SA but is still written as a record of its own.
  EXPECT_EQ(exported,
            "# The hatchers, servers and logins of the repository \"C dn: cn=x\", written by hqrepo export.\n\n"
            "dn: HA\nobjectClass: zelHatcher\nzelHatcherCn: Hatcher A\nzelMachineDNSName: peer-a\n"
            "zelOperatorPort: 8571\nzelOperatorPassword:: b3A=\n\n"
            "dn: SA\nobjectClass: zelServer\nzelServerCn: a'\nzelMachineDNSName: peer-a\nzelProtocol: Bridge\n"
            "zelPort: 8591\nzelCommand: /bin/a\nzelMultiUserObject: LG\n\n"
            "dn: LG\nobjectClass: zelLogin\nzelLoginCn: lbadmin\nzelLoginName: lbuser\nzelUserPassword:: czNjcmV0\n\n"
            "dn: LG2\nobjectClass: zelLogin\nzelLoginCn: other\nzelLoginName: u2\n\n");
  // The comparison includes the order: notes on single objects first, then counts by type, then
  // counts by attribute. The two TCPIPConnection objects counted are LB and B2; OP and B1 went
  // into the records of HA and SA.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "HA: its LoadBalance connection LB left out (LDIF holds a hatcher's operator and UUID ports)",
                       "SA: its MultiBridge connection B2 left out (LDIF holds one port per server)",
                       "SA: InitProcesses item LG2 left out (LDIF holds one login per server)",
                       "bad'id: left out, its id cannot be read back from a dn",
                       "1 LogicalServer object left out (LDIF cannot hold them)",
                       "2 TCPIPConnection objects left out (LDIF cannot hold them)",
                       "ClassIdentifier: 1 value left out (no directory attribute holds it)",
                       "LBStartSize: 1 value left out (no directory attribute holds it)",
                   }));
}

}  // namespace
}  // namespace hq::repo

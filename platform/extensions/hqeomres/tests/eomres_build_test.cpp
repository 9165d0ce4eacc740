// The reader's groups are what the configuration build reads: the sample configuration, as the
// metadata server answers the load's query for it, builds the same hatcher, ports and servers as
// its LDIF file.
#include "hatcher/config/build/tests/build_fixture.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "platform/extensions/hqeomres/eomres_reader.h"
#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq::testing {
namespace {

// The hatcher's Id in kAnswer, spelled out there a second time, so the two must be changed
// together. The build is expected to report it as its own definition name, while hatcherName comes
// from the Name attribute.
constexpr const char* kHatcher = "zelHatcherCn=hatcher1,ou=hatchers,dc=example,dc=org";

// The hatcher with what its templates follow: its servers (UsedByComponents), connections, machine
// trees and the servers' login.
constexpr const char* kAnswer =
    "<Objects>"
    "<ServerComponent Id='zelHatcherCn=hatcher1,ou=hatchers,dc=example,dc=org' PublicType='Hatcher.Rux'"
    " Name='hatcher1'><UsedByComponents><ObjRef Id='ws'/><ObjRef Id='ps'/></UsedByComponents>"
    "<Properties><Property PropertyName='AuthenticationDomain' DefaultValue='ZelAuth'/>"
    "<Property PropertyName='UUIDNode' DefaultValue='0123456789ab'/>"
    "<Property PropertyName='NetMac' DefaultValue='FALSE'/>"
    "<Property PropertyName='NetEncrKey' DefaultValue='128'/>"
    "<Property PropertyName='OperatorPassword' DefaultValue='from-the-repository'/></Properties>"
    "<SourceConnections><ObjRef Id='op'/><ObjRef Id='uuid'/></SourceConnections>"
    "<SoftwareTrees><ObjRef Id='tree'/></SoftwareTrees></ServerComponent>"
    "<ServerComponent Id='ws' PublicType='Server.Rux' Name='workspace1'>"
    "<Properties><Property PropertyName='AuthenticationDomain' DefaultValue='ZelAuth'/>"
    "<Property PropertyName='Command' DefaultValue='build/release/bin/hqserver --kind workspace'/>"
    "<Property PropertyName='ObjectServerParms' DefaultValue='threadsmax=10 keepalive=30'/>"
    "<Property PropertyName='ServerEncryptionAlgorithms' DefaultValue='AES'/>"
    "<Property PropertyName='RequiredEncryptionLevel' DefaultValue='Credentials'/></Properties>"
    "<SourceConnections><ObjRef Id='wsb'/></SourceConnections><SoftwareTrees><ObjRef Id='tree'/></SoftwareTrees>"
    "</ServerComponent>"
    "<ServerComponent Id='ps' PublicType='Server.Rux' Name='procsvc1'>"
    "<InitProcesses><ObjRef Id='svc'/></InitProcesses>"
    "<Properties><Property PropertyName='AuthenticationDomain' DefaultValue='ZelAuth'/>"
    "<Property PropertyName='Command' DefaultValue='build/release/bin/hqserver --kind procsvc'/></Properties>"
    "<SourceConnections><ObjRef Id='psb'/></SourceConnections></ServerComponent>"
    "<TCPIPConnection Id='op' HostName='localhost' Port='18571' ApplicationProtocol='Operator'/>"
    "<TCPIPConnection Id='uuid' HostName='localhost' Port='18572' ApplicationProtocol='UUID'/>"
    "<Tree Id='tree' TreeType='MachineGroup'><Members><ObjRef Id='m'/></Members></Tree>"
    "<TCPIPConnection Id='wsb' HostName='localhost' Port='18591' ApplicationProtocol='Bridge'/>"
    "<TCPIPConnection Id='psb' HostName='localhost' Port='18601' ApplicationProtocol='Bridge'/>"
    "<Login Id='svc' Name='svc' UserID='hqsvc'/>"
    "<Machine Id='m' Name='localhost'/>"
    "</Objects>";

// Feeds an XML answer through the reader into the definitions that the build starts from. Sets are
// taken from statePool, and what the reader or the build reports goes to the inherited sink.
class EomresBuild : public BuildFixture {
 protected:
  // The request the configuration's queries make for `text`, read with the vocabulary.
  EomresRequest requestFor(const std::u16string& text) {
    // The request only points to the text, so the caller's string must stay alive and unchanged
    // until readResults has returned.
    EomresRequest request;
    request.pool = &statePool;
    request.answer = text.data();
    // The size is in bytes, at two for each UTF-16 unit.
    request.answerBytes = uint32_t(text.size() * 2);
    request.keywords = shtcKvrPropertyKeywords;
    request.keywordCount = kShtcKvrPropertyKeywordCount;
    request.sink = &sink;
    return request;
  }

  // Must run before shtcConfigBuild, which takes its definitions from config. It returns void
  // because the ASSERT macros leave the function with a plain return.
  void readAnswer(const char* xml) {
    std::u16string text;
    ASSERT_TRUE(fileio::appendUtf16FromUtf8(xml, text));
    EomresRequest request = requestFor(text);
    ASSERT_EQ(eomres::readResults(request, &defs.set, &defs.count), HQ_OK);
    // The build uses this set after the local text is gone. That works because buildSet copies
    // each name and value text into the pool.
    config.lbStart.definitions = defs.set;
    config.lbStart.definitionCount = defs.count;
    state.sourceKind = SHTC_SOURCE_METADATA;
  }
};

// Checks the path from answer to finished configuration: the names and properties of the objects,
// the ports of their connections, and the login reached through InitProcesses.
TEST_F(EomresBuild, TheSampleAnswerBuildsAsItsLdifFileDoes) {
  readAnswer(kAnswer);
  ASSERT_EQ(shtcConfigBuild(&config, &sink), 0u);

  EXPECT_EQ(text(config.lbStart.ownDefinitionName, config.lbStart.ownDefinitionNameLength), kHatcher);
  EXPECT_EQ(text(state.hatcherName, uint64_t(state.hatcherNameLength)), "hatcher1");
  // The port numbers are told apart by ApplicationProtocol: the Operator connection carries 18571
  // and the UUID connection 18572.
  EXPECT_EQ(config.operatorPort, 18571);
  EXPECT_EQ(config.uuidPort, 18572);
  // UUIDNode holds twelve hex digits, read in pairs into six bytes: 01 gives 0x01 and the last
  // pair, ab, gives 0xab.
  EXPECT_EQ(std::vector<uint8_t>(config.uuidNode, config.uuidNode + 6),
            (std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab}));
  EXPECT_EQ(text(config.authDomain, config.authDomainLength), "ZelAuth");
  EXPECT_TRUE(port(18571)->protocols[HQ_PROTO_OPERATOR]);
  EXPECT_TRUE(port(18572)->protocols[HQ_PROTO_UUID]);
  // The repository's OperatorPassword is the operator password.
  EXPECT_EQ(text(config.operatorPassword, config.operatorPasswordLength), "from-the-repository");
  // The zeroed buffer lets the comparison below read the result as a terminated string. The size
  // passed in is in bytes, 32 for these 16 units.
  char16_t published[16] = {};
  uint64_t size = sizeof published;
  // NetMac is FALSE in the answer, and the build publishes that as the word NONETMAC under the
  // name NETMAC.
  ASSERT_EQ(kernel_->hqNamedValueGet(u"NETMAC", 6, HQ_NV_TEXT, published, &size), 0u);
  EXPECT_EQ(std::u16string(published), u"NONETMAC");

  // Looked up by the port of its Bridge connection and by its Name. The Id, ws, is kept apart and
  // checked next.
  ServerDef* workspace = server(18591, "workspace1");
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(text(workspace->id, workspace->idLength), "ws");
  EXPECT_EQ(text(workspace->commands->command, workspace->commands->commandLength),
            "build/release/bin/hqserver --kind workspace");
  EXPECT_EQ(text(workspace->algorithmText, workspace->algorithmTextLength), "AES");
  // RequiredEncryptionLevel is given as the word Credentials, which ends up as level 1.
  EXPECT_EQ(workspace->encryption.requiredLevel, 1u);
  EXPECT_EQ(text(workspace->objectServerParms, workspace->objectServerParmsLength), "threadsmax=10 keepalive=30");
  EXPECT_EQ(text(workspace->hostName, workspace->hostNameLength), "localhost");

  // The second server has no encryption properties and no machine tree; what sets it apart is the
  // login in its InitProcesses.
  ServerDef* procsvc = server(18601, "procsvc1");
  ASSERT_NE(procsvc, nullptr);
  // The login its InitProcesses names is its launch account.
  EXPECT_EQ(text(procsvc->launchUser, procsvc->launchUser ? std::char_traits<char16_t>::length(procsvc->launchUser) : 0),
            "hqsvc");
  EXPECT_EQ(config.serverDefCount, 2);
  // One open listener is expected for each of the four connections: the two server ports and the
  // hatcher's operator and UUID ports. Only the sum is compared.
  EXPECT_EQ(listener.openOn(18591) + listener.openOn(18601) + listener.openOn(18571) + listener.openOn(18572), 4);
}

// What the load reaches: the module loaded by name, read through its entry.
TEST_F(EomresBuild, TheModuleLoadedByNameReadsTheAnswer) {
  // The 8 is the length of the module name in UTF-16 units. The returned header is cast to the
  // HqEomres interface, since the class behind it is local to the module.
  auto* reader = static_cast<HqEomres*>(kernel_->hqExtLoad(u"hqeomres", 8, &sink));
  ASSERT_NE(reader, nullptr);
  std::u16string text;
  ASSERT_TRUE(fileio::appendUtf16FromUtf8(kAnswer, text));
  EomresRequest request = requestFor(text);
  EXPECT_EQ(reader->readResults(request, &defs.set, &defs.count), HQ_OK);
  // The answer has ten objects, but the tree and the machine become no groups of their own.
  EXPECT_EQ(defs.count, 8);  // the hatcher, two servers, four connections and the login
  // The request is used again, so the text and its size have to change together: ten units make 20
  // bytes.
  request.answer = u"<Objects/>";
  request.answerBytes = 20;
  // Separate results keep the set already held in defs from being overwritten. An answer without
  // objects must report not found and leave the set pointer null.
  TypedOptionGroup** none = nullptr;
  int32_t count = 0;
  EXPECT_EQ(reader->readResults(request, &none, &count), HQ_E_METADATA_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
  // Comes last, as the reader must not be used after it is released.
  reader->release();
}

}  // namespace
}  // namespace hq::testing

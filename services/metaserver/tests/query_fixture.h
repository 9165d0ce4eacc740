// A small repository and the options texts the configuration, refresh and cluster queries send,
// written out here exactly as those queries write them, for the query engine's tests.
#pragma once

#include <string>
#include <vector>

#include "services/metaserver/repository/meta_repository.h"

namespace hq::meta::testing {

// Two hatchers (HT1 found by machine group, HT2 by associated machine), three servers, two
// logical servers (LS1 balanced, over SV1 and SV2; LS2 not, over SV3, with a GridLaunch
// extension), an application server for each, a login, connections and machines.
inline constexpr const char* kRepositoryText = R"(<?xml version="1.0" encoding="UTF-8"?>
<Repository Name="Test">
  <ServerComponent Id="A5HT0001.AZ000001" Name="Hatcher A" PublicType="Hatcher.Rux" ClassIdentifier="6A829631-BE4A-4CFF-82F6-B378705DF34C">
    <Property Name="LogFile" Value="/tmp/a.log"/>
    <SourceConnections><Ref Id="CNLB"/><Ref Id="CNOP"/></SourceConnections>
    <SoftwareTrees><Ref Id="TR1"/></SoftwareTrees>
  </ServerComponent>
  <ServerComponent Id="A5HT0002.AZ000002" Name="Hatcher B" PublicType="Hatcher.Rux">
    <SourceConnections><Ref Id="CNB"/></SourceConnections>
    <AssociatedMachine><Ref Id="MA2"/></AssociatedMachine>
  </ServerComponent>
  <TCPIPConnection Id="CNLB" HostName="build01" Port="8561" ApplicationProtocol="LoadBalance"/>
  <TCPIPConnection Id="CNOP" HostName="build01" Port="8571" ApplicationProtocol="Operator"/>
  <TCPIPConnection Id="CNB" HostName="peer-b" Port="8562" ApplicationProtocol="LoadBalance"/>
  <Tree Id="TR1" TreeType="MachineGroup"><Members><Ref Id="MA1"/></Members></Tree>
  <Machine Id="MA1" Name="build01"/>
  <Machine Id="MA2" Name="peer-b"/>
  <ServerComponent Id="A5SV0001.AZ000011" Name="Orders" PublicType="Server" ClassIdentifier="C1">
    <Property Name="Command" Value="/usr/bin/orders"/>
    <InitProcesses><Ref Id="LG1"/></InitProcesses>
    <UsingComponents><Ref Id="A5HT0001.AZ000001"/></UsingComponents>
    <SourceConnections><Ref Id="CNS1"/></SourceConnections>
  </ServerComponent>
  <ServerComponent Id="A5SV0002.AZ000012" Name="Orders 2" PublicType="Server">
    <UsingComponents><Ref Id="A5HT0002.AZ000002"/></UsingComponents>
    <SourceConnections><Ref Id="CNS2"/></SourceConnections>
  </ServerComponent>
  <ServerComponent Id="A5SV0003.AZ000013" Name="Billing" PublicType="Server">
    <UsingComponents><Ref Id="A5HT0001.AZ000001"/></UsingComponents>
    <SourceConnections><Ref Id="CNS3"/></SourceConnections>
  </ServerComponent>
  <TCPIPConnection Id="CNS1" HostName="build01" Port="8591" ApplicationProtocol="Bridge"/>
  <TCPIPConnection Id="CNS2" HostName="peer-b" Port="8592" ApplicationProtocol="Bridge"/>
  <TCPIPConnection Id="CNS3" HostName="build01" Port="8593" ApplicationProtocol="Bridge"/>
  <Login Id="LG1" Name="lbadmin" UserID="lbuser" Password="s3cret"/>
  <LogicalServer Id="A5LS0001.AW000001" Name="Cluster One" UsageVersion="1.0">
    <Property Name="UserID" Value="lbadmin"/>
    <InitProcesses><Ref Id="TF1"/></InitProcesses>
    <UsingComponents><Ref Id="A5SV0001.AZ000011"/><Ref Id="A5SV0002.AZ000012"/></UsingComponents>
  </LogicalServer>
  <Transformation Id="TF1" Name="Balance" TransformRole="Load Balancing">
    <Property Name="BalancingAlgorithm" Value="HqPickRecent"/>
    <Property Name="LBClusterTimeout" Value="10000"/>
    <Property Name="PeerObject" Value="Hatcher"/>
  </Transformation>
  <LogicalServer Id="A5LS0002.AW000002" Name="Billing">
    <UsingComponents><Ref Id="A5SV0003.AZ000013"/></UsingComponents>
    <Extensions><Ref Id="EX1"/></Extensions>
  </LogicalServer>
  <Extension Id="EX1" Name="GridLaunch" Value="Yes"/>
  <ServerContext Id="A5SC0001.AX000001" Name="Orders"><UsingComponents><Ref Id="A5LS0001.AW000001"/></UsingComponents></ServerContext>
  <ServerContext Id="A5SC0002.AX000002" Name="Billing"><UsingComponents><Ref Id="A5LS0002.AW000002"/></UsingComponents></ServerContext>
</Repository>
)";

// The configuration load's templates (982 units).
inline const std::string kConfigTemplates =
    R"(<Templates><ServerComponent Name="" ClassIdentifier="" ProductName="" UsageVersion="" Major="" Minor="" SoftwareVersion=""><ServiceTypes/><InitProcesses/><UsedByComponents/><Properties/><SourceConnections/><SoftwareTrees/><TargetTransformations/></ServerComponent><LogicalServer Name="" ClassIdentifier="" ProductName="" UsageVersion="" PublicType=""><InitProcesses/><Properties/><UsedByComponents/></LogicalServer><Transformation Name="" TransformRole=""><TransformationSources/><Properties/><DeployedComponents/></Transformation><TCPIPConnection HostName="" Port="" Service="" ApplicationProtocol=""><Properties/><Domain/></TCPIPConnection><Property PropertyName="" DefaultValue=""><StoredConfiguration/></Property><AuthenticationDomain Name=""/><TextStore Name="" TextRole="" TextType="" StoredText=""/><Login Name="" UserID="" Password=""/><ServiceType Name=""/><File Name="" FileName=""/><Tree TreeType=""><Members/></Tree><Machine Name=""/><ServerContext Name=""/></Templates>)";

// The name goes into the text as it is, inside a single-quoted literal within an XML attribute, so
// the caller escapes it for XML first, and an apostrophe would end the literal early. "Hatcher A"
// gives *[@PublicType='Hatcher.Rux'and @Name='Hatcher A'], with no blank before "and", which the
// expression grammar accepts.
inline std::string optionsByName(const std::string& name) {
  return "<XMLSelect search=\"*[@PublicType='Hatcher.Rux'and @Name='" + name + "']\"/>" + kConfigTemplates;
}

// By host: form 1 (machine group) or 2 (associated machine); `names` are the local names, then
// the DNS name.
inline std::string optionsByHost(int form, const std::vector<std::string>& names) {
  // Either text stops inside the Machine predicate, just after 'localhost', so that more names can
  // follow as alternatives. A form other than 1 gives the associated-machine text.
  std::string text = form == 1 ? "<XMLSelect search=\"*[@PublicType='Hatcher.Rux'][SoftwareTrees/Tree[@TreeType="
                                 "'MachineGroup']/Members/Machine[@Name='localhost'"
                               : "<XMLSelect search=\"*[@PublicType='Hatcher.Rux'][AssociatedMachine/Machine[@Name="
                                 "'localhost'";
  // With build01 the predicate reads @Name='localhost' or @Name='build01'. With no names it stays
  // at localhost alone, which matches no machine of kRepositoryText.
  for (const std::string& name : names) text += " or @Name='" + name + "'";
  // The first bracket closes the Machine predicate, the second the predicate that holds the whole
  // path.
  return text + "]]\"/>" + kConfigTemplates;
}

// The logical-server query's format (913 units with its two "%.*s"), filled.
inline const std::string kLogicalServerFormat =
    R"(<XMLSelect search="*[@Id='%.*s']"/><Templates><LogicalServer Name="" ClassIdentifier="" UsageVersion=""><InitProcesses/><UsingComponents search="%.*s"/><Properties/></LogicalServer><Transformation Name="" TransformRole="" UsageVersion=""><TransformationSources/><Properties/><DeployedComponents/></Transformation><ServerComponent Name="" ClassIdentifier="" ProductName="" UsageVersion=""><InitProcesses/><UsingComponents/><Properties/><SourceConnections search="TCPIPConnection"/><SoftwareTrees/><TargetTransformations/></ServerComponent><TCPIPConnection Name="" HostName="" Port="" ApplicationProtocol=""><Properties/><Domain/></TCPIPConnection><Property PropertyName="" DefaultValue=""><StoredConfiguration/></Property><AuthenticationDomain Name=""/><TextStore Name="" TextRole="" TextType="" StoredText=""/><Login Name="" UserID="" Password=""/><Tree TreeType=""><Members/></Tree><Machine Name=""/></Templates>)";

// Builds the search that passes over the objects with these ids: one negated comparison for each,
// joined by "and" because an object must differ from them all. The ids X and Y give *[not(@Id?
// 'X') and not(@Id? 'Y')].
inline std::string exclusionOf(const std::vector<std::string>& knownIds) {
  // The literal is left open here; the separator before each later id closes one literal and opens
  // the next, and the return closes the last. With no ids the literal is empty, so an object that
  // has an id is not excluded.
  std::string text = "*[not(@Id? '";
  for (size_t i = 0; i < knownIds.size(); ++i) text += (i ? "') and not(@Id? '" : "") + knownIds[i];
  return text + "')]";
}

// Puts the values into the format's placeholders from left to right. The format is taken by value,
// so the shared constants stay as they are. Fewer values than placeholders leave the later ones in
// the text; one value too many makes find return npos, for which replace throws std::out_of_range.
inline std::string fill(std::string format, const std::vector<std::string>& values) {
  // Each search starts from the beginning and finds the first placeholder left, the earlier ones
  // being replaced already. A value that held a placeholder itself would therefore catch the next
  // value. 4 is the placeholder's length.
  for (const std::string& value : values) format.replace(format.find("%.*s"), 4, value);
  return format;
}

// The application-server refresh's template (1192 units with its two "%.*s").
inline std::string appServerFormat() {
  // A copy is edited, as kConfigTemplates also serves optionsByName and optionsByHost.
  std::string templates = kConfigTemplates;
  const std::string plain = "<UsedByComponents/>";
  // find stops at the first plain UsedByComponents, the one in the ServerComponent template, so
  // the LogicalServer template keeps its own without a search. The search lets through an object
  // that uses some component other than a hatcher, as a logical server does, or one whose logical
  // server is used by the named server context, as a server's may be.
  templates.replace(templates.find(plain), plain.size(),
                    "<UsedByComponents search=\"*[UsingComponents/*[not(@PublicType='Hatcher.Rux')]] or "
                    "[UsedByComponents/LogicalServer/UsedByComponents/ServerContext[@Name='%.*s']]\"/>");
  // The selection stands before the templates, so fill takes the hatcher's name first and the
  // application server's second. The length is 982 less the 19 units replaced, plus 162 for the
  // element with the search and 67 for the selection: 1192.
  return "<XMLSelect search=\"*[@Name='%.*s' and @PublicType='Hatcher.Rux']\"/>" + templates;
}

// The cluster loader's two queries: clusters by ids, one component by id.
inline const std::string kClusterTail =
    R"(][InitProcesses/Transformation[@TransformRole='Load Balancing']]"></XMLSelect><Templates><LogicalServer Name="" ClassIdentifier="" UsageVersion=""><InitProcesses/><UsingComponents/><Properties/></LogicalServer><Transformation Name="" TransformRole="" UsageVersion=""><TransformationSources/><Properties/><DeployedComponents/></Transformation><ServerComponent Name="" ClassIdentifier="" ProductName="" UsageVersion=""><InitProcesses/><UsingComponents/><Properties/><SourceConnections search="TCPIPConnection"/><SoftwareTrees/><TargetTransformations/></ServerComponent><TCPIPConnection Name="" HostName="" Port="" ApplicationProtocol=""><Properties/><Domain/></TCPIPConnection><Property PropertyName="" DefaultValue=""><StoredConfiguration/></Property><AuthenticationDomain Name=""/><TextStore Name="" TextRole="" TextType="" StoredText=""/><Login Name="" UserID="" Password=""/><Tree TreeType=""><Members/></Tree><Machine Name=""/></Templates>)";
// Begins with the quote that closes the id's literal, which kClusterTail does not. Its templates
// name no UsedByComponents, so an answer goes from a component to what it uses and not to what
// uses it.
inline const std::string kComponentTail =
    R"(']"></XMLSelect><Templates><ServerComponent Name="" PublicType="" ClassIdentifier="" ProductName="" UsageVersion=""><InitProcesses/><UsingComponents/><Properties/><SourceConnections search="TCPIPConnection"/><SoftwareTrees/><TargetTransformations/></ServerComponent><Transformation Name="" TransformRole="" UsageVersion=""><TransformationSources/><Properties/><DeployedComponents/></Transformation><TCPIPConnection Name="" HostName="" Port="" ApplicationProtocol=""><Properties/><Domain/></TCPIPConnection><Property PropertyName="" DefaultValue=""><StoredConfiguration/></Property><AuthenticationDomain Name=""/><TextStore Name="" TextRole="" TextType="" StoredText=""/><Login Name="" UserID="" Password=""/><Tree TreeType=""><Members/></Tree><Machine Name=""/></Templates>)";
// Ends inside the id's literal, so an id must come next and then a closing quote.
inline constexpr const char* kHead = "<XMLSelect search=\"*[@Id='";

// Selects the logical servers with one of the ids, of which kClusterTail's second predicate keeps
// the balanced ones. At least one id is required, because ids[0] is read before the loop. A and B
// give *[@Id='A' or @Id='B'] and then that predicate.
inline std::string clustersByIds(const std::vector<std::string>& ids) {
  // The closing quote is written here because kClusterTail begins with the bracket that follows
  // it.
  std::string text = kHead + ids[0] + "'";
  for (size_t i = 1; i < ids.size(); ++i) text += " or @Id='" + ids[i] + "'";
  return text + kClusterTail;
}

// For the id "A" the text has 26 + 1 + 773 = 800 units.
inline std::string componentById(const std::string& id) { return kHead + id + kComponentTail; }

// The ids of an answer's objects, in answer order (ObjRef elements left out).
inline std::vector<std::string> answerIds(const std::string& xml) {
  std::vector<std::string> ids;
  // Stops at each '<', that of an end tag too, and keeps an element only when an Id lies before
  // the next '>'. This relies on '>' being escaped inside attribute values.
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    // The blank in front keeps an attribute whose name merely ends in Id from matching. For a tag
    // without an Id the search runs on into later elements, hence the comparison with close.
    const size_t idAt = xml.find(" Id=\"", at);
    const size_t close = xml.find('>', at);
    // An ObjRef only points to an object, so counting it would list an id again wherever it is
    // referred to.
    if (xml.compare(at, 7, "<ObjRef") == 0 || idAt == std::string::npos || idAt > close) continue;
    // 5 is the length of the text searched for. In a Tree tag at 0 with the Id TR1, idAt is 5, the
    // value starts at 10 and its closing quote is at 13, so 13 - 5 - 5 = 3 units are taken, still
    // XML-escaped.
    ids.push_back(xml.substr(idAt + 5, xml.find('"', idAt + 5) - idAt - 5));
  }
  return ids;
}

// Parses kRepositoryText anew at each call, so a caller has a repository of its own.
inline Repository testRepository() {
  Repository repository;
  std::string error;
  // Throws so that a mistake in kRepositoryText shows up as the reader's error and not as queries
  // that find nothing.
  if (!readRepository(kRepositoryText, &repository, &error)) throw std::runtime_error(error);
  return repository;
}

}  // namespace hq::meta::testing

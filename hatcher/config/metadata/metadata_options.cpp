// The options texts of the metadata queries, exactly as the metadata server receives them: an
// XMLSelect element with the search expression, directly followed by the Templates element, with
// no blank or line break between elements. Names and ids stand as they are; callers check them
// with shtcMetadataNameCheck first.
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"

namespace hq {
namespace {

constexpr std::u16string_view kSelectOpen = u"<XMLSelect search=\"";
constexpr std::u16string_view kSelectClose = u"\"/>";

// The templates of the configuration load: what the build needs of a Server Hatcher, its servers,
// their logical servers, connections, logins and machines (982 units).
constexpr std::u16string_view kTemplatesHead =
    u"<Templates><ServerComponent Name=\"\" ClassIdentifier=\"\" ProductName=\"\" UsageVersion=\"\" "
    u"Major=\"\" Minor=\"\" SoftwareVersion=\"\"><ServiceTypes/><InitProcesses/>";
constexpr std::u16string_view kUsedBy = u"<UsedByComponents/>";
constexpr std::u16string_view kTemplatesTail =
    u"<Properties/><SourceConnections/><SoftwareTrees/><TargetTransformations/></ServerComponent>"
    u"<LogicalServer Name=\"\" ClassIdentifier=\"\" ProductName=\"\" UsageVersion=\"\" PublicType=\"\">"
    u"<InitProcesses/><Properties/><UsedByComponents/></LogicalServer>"
    u"<Transformation Name=\"\" TransformRole=\"\"><TransformationSources/><Properties/>"
    u"<DeployedComponents/></Transformation>"
    u"<TCPIPConnection HostName=\"\" Port=\"\" Service=\"\" ApplicationProtocol=\"\"><Properties/>"
    u"<Domain/></TCPIPConnection>"
    u"<Property PropertyName=\"\" DefaultValue=\"\"><StoredConfiguration/></Property>"
    u"<AuthenticationDomain Name=\"\"/>"
    u"<TextStore Name=\"\" TextRole=\"\" TextType=\"\" StoredText=\"\"/>"
    u"<Login Name=\"\" UserID=\"\" Password=\"\"/><ServiceType Name=\"\"/>"
    u"<File Name=\"\" FileName=\"\"/><Tree TreeType=\"\"><Members/></Tree><Machine Name=\"\"/>"
    u"<ServerContext Name=\"\"/></Templates>";

// The refresh of one application server follows, from the Server Hatcher, only the components
// that are not Server Hatchers themselves or that belong to that application server.
constexpr std::u16string_view kAppServerUsedBy =
    u"<UsedByComponents search=\"*[UsingComponents/*[not(@PublicType='Hatcher.Rux')]] or "
    u"[UsedByComponents/LogicalServer/UsedByComponents/ServerContext[@Name='%.*s']]\"/>";
constexpr std::u16string_view kAppServerSearch =
    u"<XMLSelect search=\"*[@Name='%.*s' and @PublicType='Hatcher.Rux']\"/>";

// The logical-server query: the logical server by id with the server components its
// UsingComponents search leaves (those the configuration does not know yet).
constexpr std::u16string_view kLogicalServerFormat =
    u"<XMLSelect search=\"*[@Id='%.*s']\"/><Templates><LogicalServer Name=\"\" ClassIdentifier=\"\" "
    u"UsageVersion=\"\"><InitProcesses/><UsingComponents search=\"%.*s\"/><Properties/></LogicalServer>"
    u"<Transformation Name=\"\" TransformRole=\"\" UsageVersion=\"\"><TransformationSources/>"
    u"<Properties/><DeployedComponents/></Transformation><ServerComponent Name=\"\" "
    u"ClassIdentifier=\"\" ProductName=\"\" UsageVersion=\"\"><InitProcesses/><UsingComponents/>"
    u"<Properties/><SourceConnections search=\"TCPIPConnection\"/><SoftwareTrees/>"
    u"<TargetTransformations/></ServerComponent><TCPIPConnection Name=\"\" HostName=\"\" Port=\"\" "
    u"ApplicationProtocol=\"\"><Properties/><Domain/></TCPIPConnection><Property PropertyName=\"\" "
    u"DefaultValue=\"\"><StoredConfiguration/></Property><AuthenticationDomain Name=\"\"/>"
    u"<TextStore Name=\"\" TextRole=\"\" TextType=\"\" StoredText=\"\"/><Login Name=\"\" UserID=\"\" "
    u"Password=\"\"/><Tree TreeType=\"\"><Members/></Tree><Machine Name=\"\"/></Templates>";

constexpr std::u16string_view kByName = u"*[@PublicType='Hatcher.Rux'and @Name='";
constexpr std::u16string_view kByMachineGroup =
    u"*[@PublicType='Hatcher.Rux'][SoftwareTrees/Tree[@TreeType='MachineGroup']/Members/"
    u"Machine[@Name='localhost'";
constexpr std::u16string_view kByAssociatedMachine =
    u"*[@PublicType='Hatcher.Rux'][AssociatedMachine/Machine[@Name='localhost'";
constexpr std::u16string_view kHostAlternative = u" or @Name='";

constexpr std::u16string_view kExclusionOpen = u"*[not(@Id? '";
constexpr std::u16string_view kExclusionNext = u"') and not(@Id? '";
constexpr std::u16string_view kExclusionClose = u"')]";

constexpr std::u16string_view kPlaceholder = u"%.*s";

// The format with its two placeholders filled in order.
std::u16string fill(std::u16string_view format, std::u16string_view first,
                    std::u16string_view second) {
  std::u16string out;
  out.reserve(format.size() + first.size() + second.size());
  size_t from = 0;
  for (std::u16string_view value : {first, second}) {
    size_t at = format.find(kPlaceholder, from);
    out.append(format.substr(from, at - from)).append(value);
    from = at + kPlaceholder.size();
  }
  return out.append(format.substr(from));
}

std::u16string withTemplates(std::u16string expression) {
  std::u16string out(kSelectOpen);
  out.append(expression).append(kSelectClose);
  return out.append(kTemplatesHead).append(kUsedBy).append(kTemplatesTail);
}

}  // namespace

std::u16string shtcKvrOptionsByName(std::u16string_view hatcherName) {
  std::u16string expression(kByName);
  return withTemplates(expression.append(hatcherName).append(u"']"));
}

std::u16string shtcKvrOptionsByHost(const HatcherState& state, int form) {
  std::u16string expression(form == 1 ? kByMachineGroup : kByAssociatedMachine);
  auto alternative = [&](const char16_t* name, int32_t length) {
    expression.append(kHostAlternative).append(name, size_t(length)).append(u"'");
  };
  for (uint32_t i = 0; i < state.hostNameCount; ++i)
    alternative(state.hostNames[i], state.hostNameLengths[i]);
  if (state.dnsName) alternative(state.dnsName, state.dnsNameLength);
  return withTemplates(expression.append(u"]]"));
}

std::u16string shtcLogicalServerExclusion(const LogicalServerDef& logicalServer) {
  std::u16string out(kExclusionOpen);
  for (int32_t i = 0; i < logicalServer.serverCount; ++i) {
    const ServerDef* server = logicalServer.servers[i];
    if (i) out.append(kExclusionNext);
    out.append(server->id, size_t(server->idLength));
  }
  return out.append(kExclusionClose);
}

std::u16string shtcLogicalServerOptions(std::u16string_view id, std::u16string_view exclusion) {
  return fill(kLogicalServerFormat, id, exclusion);
}

std::u16string shtcAppServerOptions(std::u16string_view hatcherName,
                                    std::u16string_view appServer) {
  std::u16string format(kAppServerSearch);
  format.append(kTemplatesHead).append(kAppServerUsedBy).append(kTemplatesTail);
  return fill(format, hatcherName, appServer);
}

// Lengths the texts are known by; a template edited by mistake fails the build.
static_assert(kSelectOpen.size() + kByName.size() == 57);
static_assert(kSelectOpen.size() + kByMachineGroup.size() == 126);
static_assert(kSelectOpen.size() + kByAssociatedMachine.size() == 91);
static_assert(kTemplatesHead.size() + kUsedBy.size() + kTemplatesTail.size() == 982);
static_assert(kLogicalServerFormat.size() == 913);
static_assert(kAppServerSearch.size() + kTemplatesHead.size() + kAppServerUsedBy.size() +
                  kTemplatesTail.size() == 1192);
static_assert(kExclusionOpen.size() == 12 && kExclusionNext.size() == 17 &&
              kExclusionClose.size() == 3);

}  // namespace hq

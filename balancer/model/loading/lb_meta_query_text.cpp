// The two metadata queries of cluster loading, exactly as the metadata server receives them: an
// XMLSelect whose search names the ids, then the templates of what the answer carries.
#include <algorithm>

#include "balancer/model/loading/lb_loading.h"

namespace hq {
namespace {

// Builds the text of both queries by joining fixed pieces around the ids, with no escaping on the
// way. The cluster query joins its ids with "or" inside one predicate, while the component query
// takes a single id. Callers therefore have to pass an id through lbMetaIdIsSafe before handing it
// to either builder.
constexpr std::u16string_view kHead = u"<XMLSelect search=\"*[@Id='";
constexpr std::u16string_view kNextId = u"' or @Id='";
// Query 1 keeps only the logical servers a load-balancing transformation initialises.
constexpr std::u16string_view kClustersTail =
    u"][InitProcesses/Transformation[@TransformRole='Load Balancing']]\"></XMLSelect>"
    u"<Templates><LogicalServer Name=\"\" ClassIdentifier=\"\" UsageVersion=\"\">"
    u"<InitProcesses/><UsingComponents/><Properties/></LogicalServer>"
    u"<Transformation Name=\"\" TransformRole=\"\" UsageVersion=\"\"><TransformationSources/>"
    u"<Properties/><DeployedComponents/></Transformation>"
    u"<ServerComponent Name=\"\" ClassIdentifier=\"\" ProductName=\"\" UsageVersion=\"\">"
    u"<InitProcesses/><UsingComponents/><Properties/>"
    u"<SourceConnections search=\"TCPIPConnection\"/><SoftwareTrees/>"
    u"<TargetTransformations/></ServerComponent>"
    u"<TCPIPConnection Name=\"\" HostName=\"\" Port=\"\" ApplicationProtocol=\"\"><Properties/>"
    u"<Domain/></TCPIPConnection><Property PropertyName=\"\" DefaultValue=\"\">"
    u"<StoredConfiguration/></Property><AuthenticationDomain Name=\"\"/>"
    u"<TextStore Name=\"\" TextRole=\"\" TextType=\"\" StoredText=\"\"/>"
    u"<Login Name=\"\" UserID=\"\" Password=\"\"/><Tree TreeType=\"\"><Members/></Tree>"
    u"<Machine Name=\"\"/></Templates>";
// Starts with the quote that ends the id, unlike kClustersTail, whose builder appends that quote
// itself.
constexpr std::u16string_view kComponentTail =
    u"']\"></XMLSelect><Templates>"
    u"<ServerComponent Name=\"\" PublicType=\"\" ClassIdentifier=\"\" ProductName=\"\""
    u" UsageVersion=\"\">"
    u"<InitProcesses/><UsingComponents/><Properties/>"
    u"<SourceConnections search=\"TCPIPConnection\"/><SoftwareTrees/>"
    u"<TargetTransformations/></ServerComponent>"
    u"<Transformation Name=\"\" TransformRole=\"\" UsageVersion=\"\"><TransformationSources/>"
    u"<Properties/><DeployedComponents/></Transformation>"
    u"<TCPIPConnection Name=\"\" HostName=\"\" Port=\"\" ApplicationProtocol=\"\"><Properties/>"
    u"<Domain/></TCPIPConnection><Property PropertyName=\"\" DefaultValue=\"\">"
    u"<StoredConfiguration/></Property><AuthenticationDomain Name=\"\"/>"
    u"<TextStore Name=\"\" TextRole=\"\" TextType=\"\" StoredText=\"\"/>"
    u"<Login Name=\"\" UserID=\"\" Password=\"\"/><Tree TreeType=\"\"><Members/></Tree>"
    u"<Machine Name=\"\"/></Templates>";
// The reserve in lbMetaClustersQuery writes these sizes as plain numbers, 27 for kHead plus the
// closing quote and 10 for kNextId, so a changed literal has to be followed there.
static_assert(kHead.size() == 26 && kNextId.size() == 10);
static_assert(kClustersTail.size() == 942 && kComponentTail.size() == 773);

}  // namespace

// The id lands in a single-quoted literal, within a predicate, within a double-quoted XML
// attribute, and these characters would end one of those or break the XML. Unchecked, B' or @Id='C
// would select object C as well.
bool lbMetaIdIsSafe(std::u16string_view id) {
  return id.find_first_of(u"'\"<&]") == std::u16string_view::npos;
}

std::u16string lbMetaClustersQuery(const std::u16string_view* ids, size_t count) {
  // For the ids A and D this is 27 + 942 + 1 + 11 = 981 units, the exact length of the result.
  size_t length = 27 + kClustersTail.size();
  for (size_t i = 0; i < count; ++i) length += ids[i].size() + (i ? 10 : 0);
  std::u16string query;
  query.reserve(length);
  query += kHead;
  for (size_t i = 0; i < count; ++i) {
    if (i) query += kNextId;
    query += ids[i];
  }
  // Closes the last id; between ids, kNextId has already done so.
  query += u'\'';
  query += kClustersTail;
  return query;
}

std::u16string lbMetaComponentQuery(std::u16string_view id) {
  std::u16string query;
  query.reserve(id.size() + kHead.size() + kComponentTail.size());
  query += kHead;
  query += id;
  query += kComponentTail;
  return query;
}

}  // namespace hq

// The availability query of a grid cluster's redirect: does the chosen host run a Server Hatcher
// that serves the chosen server? The chosen id and host come from the load balancer, which takes
// them from its peers; they go into the metadata selection as quoted values only.
#include <string>

#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"
#include "runtime/textutil/text_search.h"

namespace hq {
namespace {

constexpr char16_t kServerType[] = u"ServerComponent";

// XML specials become entities. An apostrophe is refused: inside the query's quoted value an
// entity would be read back as the quote that ends it.
bool appendQuoted(std::u16string* out, const char16_t* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    switch (text[i]) {
      case u'\'': return false;
      case u'&': out->append(u"&amp;"); break;
      case u'<': out->append(u"&lt;"); break;
      case u'>': out->append(u"&gt;"); break;
      case u'"': out->append(u"&quot;"); break;
      default: out->push_back(text[i]);
    }
  }
  return true;
}

// The query's failures as the configuration's queries report them; a metadata interface the
// context cannot give fails as its call would.
Status queryFailed(HatcherState* state, CallCtx* ctx, MetadataQueryResult result) {
  if (result.step == MetadataQueryResult::kStrings) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, result.status);
    return result.status;
  }
  if (result.step == MetadataQueryResult::kInterface) result.step = MetadataQueryResult::kCall;
  return shtcMetadataQueryCallFailure(state, ctx, result);
}

}  // namespace

bool shtcBridgeGridSelection(const char16_t* id, uint32_t idLength, const char16_t* host,
                             uint32_t hostLength, std::u16string* selection) {
  *selection = u"<XMLSelect search=\"*[UsedByComponents/ServerComponent[@Id='";
  if (!appendQuoted(selection, id, idLength)) return false;
  selection->append(u"']] and [SoftwareTrees/Tree[@TreeType='MachineGroup']/Members/Machine[@Name='");
  if (!appendQuoted(selection, host, hostLength)) return false;
  selection->append(u"']]\"/>");
  return true;
}

Status shtcBridgeGridAvailable(HatcherState* state, HatcherConfig* config, CallCtx* ctx,
                               const BridgeChoice& choice, bool* available) {
  *available = false;
  std::u16string selection;
  if (!shtcBridgeGridSelection(choice.serverId, choice.serverIdLength, choice.host, choice.hostLength, &selection)) {
    HQ_LOG_TEXT(state->logger, LOG_ERROR,
                "The load balancer chose server %.*s on host %.*s: a name holding an apostrophe "
                "cannot be looked up.",
                static_cast<int>(choice.serverIdLength), choice.serverId, static_cast<int>(choice.hostLength),
                choice.host);
    return HQ_E_INVALID_ARG;
  }
  MetadataQuery query;
  query.ctx = ctx;
  query.config = config;
  query.type = kServerType;
  query.options = selection;
  std::u16string objects;
  const MetadataQueryResult result = shtcMetadataQueryText(query, &objects);
  if (result.step != MetadataQueryResult::kDone) return queryFailed(state, ctx, result);
  *available = hqStrFindStr16(objects.data(), static_cast<int64_t>(objects.size()), kServerType, 15) >= 0;
  return HQ_OK;
}

}  // namespace hq

// The metadata interface a served connection offers a caller of this process's own account or an
// administrator of it: its queries run on this process's connection to the metadata server, in its
// repository. A child hatcher of a cluster whose peers trust each other reaches its parent's
// metadata server so (platform/rux/metadata/relayed_metadata.h); the peers log in to each other
// as an administrator of each. Another caller is offered none: the relay reads with this
// process's rights.
#pragma once

#include <memory>

#include "platform/rux/serving/served_object.h"
#include "platform/rux/serving/served_session.h"

namespace hq::rux {

class MetadataClient;

// The relay for the session's caller under the metadata interface `iid` (either identifier), or
// null when the caller is neither this process's account nor its administrator, or `iid` is not
// a metadata one. Its
// queries go to `client` (the runtime's).
std::shared_ptr<ServedObject> metadataRelayFor(const std::shared_ptr<ServedSession>& session, const RuxUuid& iid,
                                               MetadataClient& client);

}  // namespace hq::rux

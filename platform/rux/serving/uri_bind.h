// bindUri: a connection of its own to the remote object a Rux URI names, as the caller, and the
// reference to the object's root interface that the connection lives for.
#pragma once

#include <string_view>

#include "hq/rux_remote.h"

namespace hq::rux {

// Where srvhatch names the certificates (PEM) a peer's TLS chain must end in.
inline constexpr char16_t kPeerCaValue[] = u"RUX.PEERCA";

// As RuxCtxOps::bindUri. The connection is one of the runtime's served connections (their end
// ends it); it ends once the last reference it handed out is released.
Status bindRemoteUri(CallCtx* ctx, std::u16string_view uri, std::u16string_view credentials,
                     const RuxBindOptions* options, RuxRemoteInterface** out);

}  // namespace hq::rux

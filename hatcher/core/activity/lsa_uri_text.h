// The URI a launched server hands a client so that it can find one of the server's objects
// again: "rux://HOST:PORT?servername=<object id>[,domain=..][,securitypackage=..][,spn=..]
// [,securitypackagelist=..][,proxylist=..]", written by the URI extension hqeuri
// (docs/protocols.md, "URIs").
#pragma once

#include <string>

#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

class LsaCall;

// The URI of object `obj` of the call's launched server, on the configuration's host name and the
// server's own port (the port of its definition when it has none). HQ_E_URI_GENERATE_FAILED, with
// the cause logged, when the extension cannot be loaded or refuses a part.
Status shtcLsaUriText(LsaCall& call, const RuxUuid* obj, std::u16string* uri);

}  // namespace hq

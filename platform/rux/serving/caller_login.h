// Who calls on a served connection: on a local socket the peer process's user; with a password,
// the user the system's pluggable authentication accepts (the transport takes a password only on
// an encrypted connection).
#pragma once

#include <string>

#include "hq/status.h"
#include "platform/rux/transport/session_opening.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq {
class HostKernel;
}

namespace hq::rux {

// Where srvhatch names the PAM service and a private PAM configuration folder.
inline constexpr char16_t kPamServiceValue[] = u"RUX.PAMSERVICE";
inline constexpr char16_t kPamConfdirValue[] = u"RUX.PAMCONFDIR";

// HQ_OK with the caller's user name. HQ_E_NOT_SUPPORTED when the transport tells no user and no
// password came; HQ_E_LOGIN_REFUSED with PAM's reason in *why; HQ_E_INVALID_ARG for a user name
// that is not text.
Status callerOf(HostKernel* kernel, const wire::Hello& hello, const transport::PeerIdentity& peer,
                std::string* user, std::string* why);

}  // namespace hq::rux

// The password logins of remote callers, judged per peer address by the logins throttle of
// runtime/login, their refusals told on the runtime's logger of remote calls.
#pragma once

#include "runtime/login/throttled_logins.h"

namespace hq::rux {

class RemoteLogins : public ThrottledLogins {
 public:
  RemoteLogins();
};

}  // namespace hq::rux

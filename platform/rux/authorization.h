// The authorization service of every session: answers from the access file for the session's
// user.
#pragma once

#include "hq/rux.h"
#include "platform/rux/access_policy.h"

namespace hq::rux {

class Authorization final : public RuxAuthorization {
 public:
  Status authorizeCall(CallCtx* ctx, uint8_t* isAdministrator, RuxSession* session) override;
  Status checkPermission(CallCtx* ctx, uint32_t permission, RuxString** references,
                         uint32_t* count) override;
  // The access file is read again at the next check.
  void flush() { policy_.flush(); }

 private:
  AccessPolicy policy_;
};

}  // namespace hq::rux

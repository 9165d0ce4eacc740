// The waiting client of a Bridge request as the launch sees it: the conversation of its
// connection, adapted for the time of one launch (it lives on the launching entry's stack; the
// launched child keeps only the connection id and the conversation).
#pragma once

#include <cstdint>

#include "hatcher/launch/launch_client.h"
#include "hq/call_ctx.h"
#include "hq/hqruxsam.h"

namespace hq {

struct HatcherState;
struct ServerDef;

class BridgeLaunchClient final : public LaunchClient {
 public:
  BridgeLaunchClient(HatcherState* state, BridgeConversation* conversation, CallCtx* ctx,
                     const ServerDef* server);

  uint32_t clientNumber() const override;
  // The authenticated identity only: a login name the client merely claimed is no user to launch
  // as (null then).
  const char16_t* user(uint32_t* length) const override;
  // A Bridge connection carries one identity.
  const char16_t* secondIdentity(uint32_t* length) const override;
  SecurityCredential* credential() const override;
  // The request's locale when a launch command of the definition is made for it, else null.
  const char16_t* locale(uint32_t* length) const override;
  int32_t localeIndex() const override;
  const char16_t* resource(uint32_t* length) const override;
  const char16_t* applicationName(uint32_t* length) const override;
  // The request has no way to ask this.
  bool skipLbProcess() const override { return false; }
  const char16_t* peerText() const override;
  bool redirectable() const override;
  int childSocket() override;
  Status redirect(const char16_t* serverId, uint32_t serverIdLength, const char16_t* host,
                  uint32_t hostLength, uint32_t port, const char16_t* firstIdentity,
                  const char16_t* secondIdentity) override;
  uint32_t connectionId() const override;
  BridgeConversation* conversation() const override { return conversation_; }
  // The deadline the balancer gave the client at its first look (0: none was asked).
  uint64_t deadline() const override { return conversation_->parkedUntil; }

 private:
  static constexpr int kNotAsked = -2;
  HatcherState* state_;
  BridgeConversation* conversation_;
  CallCtx* ctx_;
  int32_t localeIndex_ = 0;
  bool localeServed_ = false;
  int socket_ = kNotAsked;
};

}  // namespace hq

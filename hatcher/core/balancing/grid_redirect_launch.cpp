/*
 * Turns the balancer's answer for a pooled grid server into the address of a server launched for
 * this call. The entry point matches the answer against the configuration's listen ports, then
 * asks whether the node already serves it; no match, or a yes, leaves the answer alone. Otherwise
 * it launches the server with a client object that only catches the redirect, and the caught host
 * and port replace the caller's pair. The definition found in the port lists is used until the
 * launch returns, so the configuration must stay locked throughout.
 */
#include "hatcher/core/balancing/grid_redirect_launch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/activity/launched_servers.h"
#include "hatcher/core/admin/admin_call.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/launch_service.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// The caller as the launch sees it: no connection and no identity of its own (a pooled server
// runs as its definition says); the launch's redirect is kept as the answer.
class RedirectAnswer final : public LaunchClient {
 public:
  uint32_t clientNumber() const override { return 0; }
  const char16_t* user(uint32_t* length) const override { return none(length); }
  const char16_t* secondIdentity(uint32_t* length) const override { return none(length); }
  SecurityCredential* credential() const override { return nullptr; }
  const char16_t* locale(uint32_t* length) const override { return none(length); }
  int32_t localeIndex() const override { return 0; }
  const char16_t* resource(uint32_t* length) const override { return none(length); }
  bool skipLbProcess() const override { return false; }
  const char16_t* peerText() const override { return u"(GetRedirectInstance)"; }
  // What the caller is given is the redirect itself: the node and the port its server listens on.
  bool redirectable() const override { return true; }
  int childSocket() override { return -1; }
  Status redirect(const char16_t*, uint32_t, const char16_t* host, uint32_t hostLength, uint32_t port,
                  const char16_t*, const char16_t*) override {
    // The text is copied, so the launch may drop its buffer afterwards. The length is applied to
    // the empty literal too, so a null host has to come with length 0.
    host_.assign(host ? host : u"", hostLength);
    port_ = port;
    redirected_ = true;
    return HQ_OK;
  }

  bool redirected() const { return redirected_; }
  const std::u16string& host() const { return host_; }
  uint32_t port() const { return port_; }

 private:
  static const char16_t* none(uint32_t* length) {
    *length = 0;
    return nullptr;
  }
  std::u16string host_;
  uint32_t port_ = 0;
  bool redirected_ = false;
};

// A definition without an id matches nothing; the null test comes first because the comparison
// reads the id.
bool named(const ServerDef* def, const RuxString* id) {
  return def->id && hqStrEqualNoCase16(def->id, def->idLength, id->text(), id->units());
}

// The pooled grid server of that id served on that port here, or null.
ServerDef* gridServerOn(HatcherConfig* config, const RuxString* id, int32_t port) {
  // Id and port must match on the same entry: a server with the right id under another port is
  // passed over, and the search goes on through later ports.
  for (ListenPort* listenPort = config->listenPorts; listenPort; listenPort = listenPort->next) {
    if (listenPort->port != port) continue;
    for (ServerDef* def = listenPort->servers; def; def = def->next) {
      const LogicalServerDef* logical = def->logicalServer;
      if (named(def, id) && logical && logical->gridLaunch && logical->pooled && def->launchService)
        return def;
    }
  }
  return nullptr;
}

// A Server Hatcher of the node serves the server: the answer stands. When nobody can tell, the
// server is launched from here, as for a Bridge client.
bool nodeServes(HatcherState* state, CallCtx* ctx, const RuxString* id, const RuxString* host, int32_t port) {
  LbRedirectAnswer choice;
  // The answer holds fixed arrays, so a longer id or host is cut to LB_ANSWER_UNITS units. The
  // length fields carry the size; no terminator is written here.
  choice.serverIdLength = std::min<uint32_t>(id->units(), LB_ANSWER_UNITS);
  std::memcpy(choice.serverId, id->text(), choice.serverIdLength * sizeof(char16_t));
  choice.hostLength = std::min<uint32_t>(host->units(), LB_ANSWER_UNITS);
  std::memcpy(choice.host, host->text(), choice.hostLength * sizeof(char16_t));
  choice.port = static_cast<uint32_t>(port);
  bool available = false;
  // A failed query counts as not available, so it leads to a launch and its status is dropped.
  return shtcBridgeGridAvailable(state, state->config, ctx, choice, &available) == HQ_OK && available;
}

Status launch(HatcherState* state, CallCtx* ctx, ServerDef* def, const RuxString* host, RedirectAnswer* answer) {
  uint8_t locked = 0;
  // The lock call takes def by address and can change it, so def is tested again. A lock reported
  // as taken despite the refusal is given back before leaving.
  if (shtcAppServerLock(state->config, &def, 0, &locked) != HQ_OK || !def) {
    if (locked) shtcAppServerUnlock(0, def);
    return SHTC_E_NOT_ACCEPTING_WORK;
  }
  LaunchArgs args{};
  args.client = answer;
  args.host = host->text();
  args.hostLength = host->units();
  uint8_t key[16] = {};
  Status status = shtcLaunch(def->launchService, &args, key, shtcCallSink(ctx, state));
  shtcAppServerUnlock(0, def);
  // A launch can succeed without ever calling redirect. Turning that into an error keeps the entry
  // point from handing out an empty host with port 0.
  if (status == HQ_OK && !answer->redirected()) status = HQ_E_SERVER_ENDED;
  return status;
}

}  // namespace

Status shtcLbGridRedirectLaunch(HatcherState* state, CallCtx* ctx, const RuxString* serverId,
                                RuxString** host, int32_t* port) {
  ServerDef* def = serverId && *host ? gridServerOn(state->config, serverId, *port) : nullptr;
  // The match is tested first, so the node is asked only about a server this configuration
  // launches on the grid.
  if (!def || nodeServes(state, ctx, serverId, *host, *port)) return HQ_OK;
  RedirectAnswer answer;
  if (Status status = launch(state, ctx, def, *host, &answer)) return shtcFailCall(ctx, status);
  RuxString* node = nullptr;
  const std::u16string& name = answer.host();
  // The new string is made before the old one is freed: if this fails, *host and *port still hold
  // the balancer's answer.
  if (Status status = hqRuxNewString(ctx, static_cast<uint32_t>(name.size()), &node))
    return shtcFailCall(ctx, status);
  // Sizes are in 16-bit units, so a host of 6 units copies 12 bytes.
  std::memcpy(node->text(), name.data(), name.size() * sizeof(char16_t));
  hqRuxFreeString(ctx, *host);
  *host = node;
  *port = static_cast<int32_t>(answer.port());
  return HQ_OK;
}

}  // namespace hq

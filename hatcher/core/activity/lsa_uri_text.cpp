/*
 * Builds the text of a reconnect URI in two stages: UriWork writes the parameter list, then the
 * URI extension joins it with host and port and renders it as UTF-16. The extension is kept in the
 * hatcher state and shared between calls, while the builder and proxy string live in UriWork for
 * one call, so early returns need no clean-up of their own. Failures are logged where they occur
 * and reach the caller as HQ_E_URI_GENERATE_FAILED; the output string is assigned only after the
 * last step that can fail.
 */
#include "hatcher/core/activity/lsa_uri_text.h"

#include <atomic>
#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/activity/lsa_prologue.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/hqeuri.h"
#include "hq/hqruxpeb.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

constexpr char16_t kScheme[] = u"rux://";
// A value holding one of these would read as more than one parameter, or as a path.
constexpr char16_t kReserved[] = u", /";

// Loaded by the first call that needs it and kept with the state; of calls loading it at once,
// the first to publish its copy wins and the others give theirs back.
HqUri* uriExtension(HatcherState* state) {
  std::atomic_ref<ExtModuleHeader*> kept(state->uriExtension);
  if (ExtModuleHeader* loaded = kept.load()) return static_cast<HqUri*>(loaded);
  ExtModuleHeader* loaded = state->kernel->hqExtLoad(u"hqeuri", 6, state->sink);
  if (!loaded) return nullptr;
  ExtModuleHeader* first = nullptr;
  // When the exchange fails it writes the pointer already published into first, so the losing call
  // releases its own copy and goes on with the shared one.
  if (!kept.compare_exchange_strong(first, loaded)) {
    loaded->release();
    loaded = first;
  }
  return static_cast<HqUri*>(loaded);
}

// What the text is made with, given back whatever happened.
struct UriWork {
  HatcherState* state;
  MemPool* pool;
  CallCtx* ctx;
  UriBuilder* builder = nullptr;
  RuxString* proxies = nullptr;

  ~UriWork() {
    if (builder) builder->release();
    if (proxies) ctx->ctxOps->freeString(ctx, 1, proxies);
  }

  Status failed(Status cause, Status message) {
    // HQ_OK as cause means the failing step gave no status, so only message is logged.
    if (cause) HQ_LOG_MSG(state->logger, LOG_ERROR, cause);
    HQ_LOG_MSG(state->logger, LOG_ERROR, message);
    return HQ_E_URI_GENERATE_FAILED;
  }

  // Appends name and the value percent-encoded, when the value is set.
  Status addEncoded(std::u16string* params, const char16_t* name, const char16_t* value,
                    uint64_t length, Status message) {
    // An unset value drops the name as well, so the list never carries an empty "spn=".
    if (!value || length == 0) return HQ_OK;
    char16_t* encoded = nullptr;
    uint64_t bytes = 0;
    // The 3 is the length of kReserved without its terminator: comma, space and slash.
    Status status = builder->encode(pool, value, length, HQ_ENCODING_UTF16, kReserved, 3, &encoded, &bytes);
    if (status != HQ_OK) return failed(status, message);
    // encode reports bytes, not characters: 10 bytes are appended as 5 UTF-16 units.
    params->append(name).append(encoded, bytes / sizeof(char16_t));
    pool->hqPoolFree(encoded);
    return HQ_OK;
  }

  // The host's further names, asked of the server runtime; none is no list.
  void askProxies() {
    auto* runtime = static_cast<ServerRuntime*>(state->serverRuntime);
    // Leaving here keeps proxies null, and params then omits proxylist. The lookup goes by the
    // first host name only, so at least one must exist.
    if (!runtime || state->hostNameCount == 0) return;
    runtime->proxyList(ctx, state->hostNames[0], uint32_t(state->hostNameLengths[0]),
                       HQ_HOST_CASELESS, &proxies);
  }

  Status params(const RuxUuid* obj, const ServerDef* def, std::u16string* out) {
    Guid id;
    // GetServerURI copies these same bytes into the offer's serverUuid, which ties the servername
    // in the text to the offer on the port's list.
    std::memcpy(&id, obj->bytes, sizeof id);
    char16_t idText[kGuidTextLength];
    hqGuidToText16(&id, idText);
    out->assign(u"servername=").append(idText, kGuidTextLength);
    if (def->authDomain && def->authDomainLength)
      out->append(u",domain=").append(def->authDomain, def->authDomainLength);
    if (const LogicalServerDef* logical = def->logicalServer) {
      if (Status status = addEncoded(out, u",securitypackage=", logical->securityPackage,
                                     logical->securityPackageLength, SHTC_MSG_SERVER_URI_334))
        return status;
      if (Status status = addEncoded(out, u",spn=", logical->spn, logical->spnLength, SHTC_MSG_SERVER_URI_335))
        return status;
      if (Status status = addEncoded(out, u",securitypackagelist=", logical->securityPackageList,
                                     logical->securityPackageListLength, SHTC_MSG_SERVER_URI_333))
        return status;
    }
    askProxies();
    if (proxies && proxies->units()) out->append(u",proxylist=").append(proxies->text(), proxies->units());
    return HQ_OK;
  }
};

}  // namespace

Status shtcLsaUriText(LsaCall& call, const RuxUuid* obj, std::u16string* uri) {
  HatcherState* state = call.state();
  HatcherConfig* config = call.config();
  UriWork work{state, config->pool, call.ctx()};
  HqUri* extension = uriExtension(state);
  if (!extension) return work.failed(HQ_OK, SHTC_MSG_LSA_249);
  work.builder = extension->builderCreate(kScheme, 6, state->sink);
  if (!work.builder) return work.failed(HQ_OK, HQ_E_URI_GENERATE_FAILED);
  const ServerDef* def = call.def();
  std::u16string params;
  // The failure was already logged inside params, so the status is passed on as it is.
  if (Status status = work.params(obj, def, &params)) return status;

  UriParts parts;
  parts.host = config->hostName;
  parts.hostLength = config->hostName ? config->hostNameLength : 0;
  // A child port of 0 means none: with 0 there and 3300 on the listen port, the URI gets 3300. The
  // listen port must not be null here; GetServerURI checks that before calling.
  parts.port = call.child()->port ? call.child()->port : def->listenPort->port;
  // The parts only point into params, which therefore has to stay unchanged until uriCreate has
  // returned.
  parts.params = params.data();
  parts.paramsLength = params.size();
  UriObject* made = extension->uriCreate(parts, state->sink);
  if (!made) return work.failed(HQ_OK, HQ_E_URI_GENERATE_FAILED);
  char16_t* text = nullptr;
  uint64_t bytes = 0;
  Status status = made->text(work.pool, HQ_ENCODING_UTF16, &text, &bytes);
  // Released before the status is looked at, so success and failure both give the object back.
  made->release();
  if (status != HQ_OK) return work.failed(status, HQ_E_URI_GENERATE_FAILED);
  uri->assign(text, bytes / sizeof(char16_t));
  work.pool->hqPoolFree(text);
  return HQ_OK;
}

}  // namespace hq

/*
 * Sends the host's names to two places: the kernel's named values, and the server runtime's
 * aliases and DNS name. publish works through them in a fixed order and stops at the first
 * failure, which shtcHostOptionsPublish posts once. What earlier steps have set stays set, since
 * nothing here is rolled back.
 */
#include "hatcher/core/start/host_options.h"

#include "hatcher/core/hatcher_state.h"
#include "hq/hqruxpeb.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// A none text is published as an empty one (its terminator alone).
Status setText(HatcherState* state, const char16_t* name, uint32_t nameLength, const char16_t* text,
               int32_t length) {
  static constexpr char16_t kEmpty[] = u"";
  const char16_t* value = text ? text : kEmpty;
  // The byte count includes the terminator: a text of 4 units gives 4 * 2 + 2 = 10, a null text
  // gives 2 whatever length says.
  uint64_t bytes = (text ? static_cast<uint64_t>(length) : 0) * 2 + 2;
  return state->kernel->hqNamedValueSet(name, nameLength, 1, HQ_NV_TEXT, value, bytes, 0, 0);
}

Status addAlias(HatcherState* state, ServerRuntime* runtime, const char16_t* alias,
                int32_t aliasLength) {
  // Tested before the host names, so a missing runtime is an error even when there is no name to
  // attach the alias to.
  if (!runtime) return HQ_E_EXT_NOT_FOUND;
  if (state->hostNameCount == 0) return HQ_OK;
  return runtime->addHostAlias(state->hostNames[0], state->hostNameLengths[0], alias,
                               static_cast<uint32_t>(aliasLength));
}

Status publish(HatcherState* state) {
  auto* runtime = static_cast<ServerRuntime*>(state->serverRuntime);
  Status status = HQ_OK;
  if (state->dnsName && !state->hostKnownBy) {
    status = setText(state, u"srvhatch.dnsmatch", 17, state->dnsName, state->dnsNameLength);
    if (status == HQ_OK && state->hostNameCount)
      status = setText(state, u"srvhatch.dnsfqhn", 16, state->hostNames[0],
                       state->hostNameLengths[0]);
    if (status == HQ_OK) status = addAlias(state, runtime, state->dnsName, state->dnsNameLength);
    if (status != HQ_OK) return status;
  }
  // With the flag set the DNS name goes out under this value instead of the two above, and no
  // alias is made for it. It may be null here, which publishes an empty text.
  if (state->hostKnownBy) {
    status = setText(state, u"srvhatch.hostknownby", 20, state->dnsName, state->dnsNameLength);
    if (status != HQ_OK) return status;
  }
  if (state->hostKnownBy || state->dnsName) {
    if (!runtime) return HQ_E_EXT_NOT_FOUND;
    status = runtime->setDnsName(state->dnsName, state->dnsName ? state->dnsNameLength : 0);
    if (status != HQ_OK) return status;
  }
  if (state->hostName) return addAlias(state, runtime, state->hostName, state->hostNameLength);
  return HQ_OK;
}

}  // namespace

Status shtcHostOptionsPublish(HatcherState* state, StatusSink* sink) {
  Status status = publish(state);
  if (status != HQ_OK) hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
  return status;
}

}  // namespace hq

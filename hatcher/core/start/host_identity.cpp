// The local host names and the host identity lines of the start.
#include "hatcher/core/start/host_identity.h"

#include <netdb.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hatcher/core/hatcher_state.h"
#include "hq/hqitcp.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/text/mem_primitives.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr uint32_t kAddressTextUnits = 64;  // an IPv6 address text and more

std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The host's own name first, then its canonical name when that differs.
std::vector<std::u16string> localHostNames() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return {u"localhost"};
  std::vector<std::u16string> names{widen(name)};
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
    if (found->ai_canonname && std::string(found->ai_canonname) != name)
      names.push_back(widen(found->ai_canonname));
    freeaddrinfo(found);
  }
  return names;
}

bool isLocalhost(const char16_t* name, int32_t length) {
  return hqStrEqualNoCase16(name, length, u"localhost", 9);
}

// The first address of the name as text, looked up by the host-name service as every other name
// of the hatcher is (the hosts file of HQ_HOSTS_FILE first, so a --host-name it lists resolves).
Status resolve(HatcherState* state, const char16_t* name, int32_t length, std::u16string* text) {
  auto* tcp = static_cast<TcpIpService*>(state->kernel->hqExtLoad(u"hqitcp", 6, state->sink));
  if (!tcp) return HQ_E_EXT_NOT_FOUND;
  HostAddress addresses[HQ_TCP_MAX_ADDRESSES];
  uint32_t count = HQ_TCP_MAX_ADDRESSES;
  char16_t buffer[kAddressTextUnits];
  uint32_t units = kAddressTextUnits;
  Status status = tcp->resolveHost(name, static_cast<uint32_t>(length), nullptr, nullptr, addresses, &count, 0);
  if (status == HQ_OK && count == 0) status = HQ_E_HOST_UNRESOLVED;
  if (status == HQ_OK) status = tcp->addressText(&addresses[0], buffer, &units);
  tcp->release();
  if (status == HQ_OK) text->assign(buffer, units);
  return status;
}

// The names the hosting program gave the runtime (srvhatch --host-name), when the session
// reports names other than the host's own: several hatchers on one machine are then different
// machines to their configurations, as they are to the balancer's peers.
std::vector<std::u16string> processHostNames(RuxSession* session) {
  std::vector<std::u16string> machine = localHostNames();
  std::vector<std::u16string> given;
  const uint32_t count = session ? session->localHostNameCount() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    const char16_t* name = session->localHostName(i, &length);
    if (name && length) given.emplace_back(name, length);
  }
  const bool own = !given.empty() && !(given.size() == 1 &&
                                        hqStrEqualNoCase16(given[0].data(), given[0].size(),
                                                           machine[0].data(), machine[0].size()));
  return own ? given : machine;
}

}  // namespace

Status shtcHostNamesCopy(HatcherState* state, StatusSink* sink, RuxSession* session) {
  std::vector<std::u16string> names = processHostNames(session);
  auto count = static_cast<uint32_t>(names.size());
  auto* texts =
      static_cast<char16_t**>(state->pool->hqPoolAlloc((count + 1) * sizeof(char16_t*), HQ_POOL_ZERO));
  auto* lengths =
      static_cast<int32_t*>(state->pool->hqPoolAlloc((count + 1) * sizeof(int32_t), HQ_POOL_ZERO));
  bool copied = texts && lengths;
  for (uint32_t i = 0; copied && i < count; ++i) {
    texts[i] = static_cast<char16_t*>(
        hqMemDup(names[i].c_str(), (names[i].size() + 1) * sizeof(char16_t), state->pool));
    lengths[i] = static_cast<int32_t>(names[i].size());
    copied = texts[i] != nullptr;
  }
  state->hostNames = texts;
  state->hostNameLengths = lengths;
  state->hostNameCount = copied ? count : 0;
  if (copied) return HQ_OK;
  hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
  return HQ_E_NOMEM;
}

Status shtcHostIdentityLog(HatcherState* state) {
  Logger* logger = state->logger;
  if (state->maskIdentities) {
    HQ_LOG_MSG(logger, LOG_INFO, SHTC_MSG_START_205, u"<host name>", kMaskedAddress);
    return HQ_OK;
  }
  const char16_t* primary = state->hostNames[0];
  int32_t primaryLength = state->hostNameLengths[0];
  bool local = isLocalhost(primary, primaryLength);
  std::u16string address;
  if (Status status = resolve(state, primary, primaryLength, &address); status != HQ_OK) {
    HQ_LOG_MSG(logger, LOG_WARN, HQ_MSG_HOSTNAME_LOOKUP_FAILED, static_cast<int>(primaryLength),
               primary, status);
    address = kMaskedAddress;
  }
  HQ_LOG_MSG(logger, LOG_INFO, SHTC_MSG_START_205, primary, address.c_str());
  if (state->hostNameCount < 2) return HQ_OK;
  HQ_LOG_MSG(logger, LOG_INFO, SHTC_MSG_START_206);
  if (!local) HQ_LOG_TEXT(logger, LOG_INFO, "      localhost");
  for (uint32_t i = 1; i < state->hostNameCount; ++i)
    HQ_LOG_TEXT(logger, LOG_INFO, "      %s", state->hostNames[i]);
  return HQ_OK;
}

}  // namespace hq

/*
 * Finds which instance of a cluster runs on the host the grid named for a process UUID. The host
 * name is read from a kernel named value, then compared with each instance's machine by name, by
 * alias and last by address. The addresses are resolved at most once per search, and an address
 * match is remembered as an alias.
 */
#include "balancer/model/reports/lb_grid_instance.h"

#include <memory>

#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_machines.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/model/reports/lb_server_process.h"
#include "hq/hqitcp.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/unicode/case_map.h"

namespace hq {

namespace {

// The longest host name the grid may leave, in units.
constexpr uint32_t kHostUnits = 512;

// The extra unit stays zero, so a name of the full 512 units is still terminated.
struct HostName {
  char16_t units[kHostUnits + 1] = {};
  uint32_t length = 0;
};

Status readHost(const LbUuidText& key, HostName* host) {
  // Goes in as the buffer's size in bytes, without the terminator's unit, and comes back as the
  // value's size: 10 bytes make 5 units. On failure the length stays 0.
  uint64_t bytes = kHostUnits * sizeof(char16_t);
  Status status = hqKernel->hqNamedValueGet(key.units, uint32_t(kGuidTextLength), HQ_NV_TEXT, host->units, &bytes);
  if (status == HQ_OK) host->length = uint32_t(bytes / sizeof(char16_t));
  return status;
}

bool sameName(const LbText& name, const HostName& host) {
  return name.text && hqStrEqualNoCase16(name.text, name.length, host.units, host.length);
}

bool namedAs(const LbMachine* machine, const HostName& host) {
  if (sameName(machine->name, host)) return true;
  for (int32_t i = 0; i < machine->aliasCount; ++i)
    if (sameName(machine->aliases[i], host)) return true;
  return false;
}

// The host's addresses, resolved once and only when a machine needs them.
struct HostAddresses {
  bool done = false;
  uint32_t count = 0;
  HostAddress addresses[LB_MACHINE_ADDRESSES];
};

bool sharesHostAddress(LbProcessor* processor, const LbMachine* machine, const HostName& host,
                       HostAddresses* resolved) {
  // Without addresses to compare or a resolver, the lookup is not spent.
  if (machine->addressCount <= 0 || !processor->tcp) return false;
  if (!resolved->done) {
    // Set before the call, so a failed lookup is not repeated for the next machine; its count of 0
    // then matches nothing.
    resolved->done = true;
    // Passed in as the room in the array, and read afterwards as the number of addresses found.
    resolved->count = LB_MACHINE_ADDRESSES;
    if (processor->tcp->resolveHost(host.units, host.length, nullptr, nullptr, resolved->addresses,
                                    &resolved->count, 0) != HQ_OK)
      resolved->count = 0;
  }
  return lbMachineSharesAddress(processor, machine, resolved->addresses, resolved->count);
}

// Both tests run on one machine before the next is looked at, so an earlier address match wins
// over a later match by name.
LbConnInst* instanceOn(LbCluster* cluster, const HostName& host) {
  LbProcessor* processor = cluster->processor;
  auto resolved = std::make_unique<HostAddresses>();
  for (LbListNode* node = cluster->instances; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    LbMachine* machine = lbInstanceMachine(instance);
    if (!machine) continue;
    if (namedAs(machine, host)) return instance;
    if (!sharesHostAddress(processor, machine, host, resolved.get())) continue;
    // With the alias in place, a later search for this host matches by name and needs no address
    // comparison.
    if (lbMachineAddAlias(processor, machine, host.units, host.length) != HQ_OK) {
      HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Unable to add host name alias.");
      // Ends the whole search; later instances are not tried.
      return nullptr;
    }
    return instance;
  }
  return nullptr;
}

}  // namespace

LbConnInst* lbFindGridInstance(LbCluster* cluster, const uint8_t uuid[16]) {
  LbUuidText key = lbUuidText(uuid);
  HostName host;
  Status status = readHost(key, &host);
  // Nothing was left under the UUID, so there is nothing to remove.
  if (status == HQ_E_VALUE_NOT_FOUND) return nullptr;
  // A value that is no host name (too long, not text) names no machine, and is not left behind.
  LbConnInst* found = status == HQ_OK && host.length > 0 ? instanceOn(cluster, host) : nullptr;
  // Removed only after the search, whatever it found, so the value serves one lookup.
  hqKernel->hqNamedValueRemove(key.units, uint32_t(kGuidTextLength));
  return found;
}

}  // namespace hq

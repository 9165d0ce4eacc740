// Finding or making the machine of a host name.
#include <iterator>
#include <string>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/data/lb_alias_data.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_machines.h"
#include "hq/hqitcp.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {

namespace {

// Turns a host name into a shared LbMachine, reusing one where it can. lbMachineLookup classes the
// name as a dnsMatch alias, a hostKnownBy alias, a local name or a remote one, then resolves it
// unless it is the hostKnownBy alias. A local name takes the first local machine in
// processor->machines; a remote one goes through findRemote. If none is found, makeMachine builds
// and lists one. The algorithm's alias record is added last.
constexpr char16_t kLocalhost[] = u"localhost";

// A borrowed view of counted text: it owns nothing and need not end in a zero, which is why
// terminated() makes a copy for log calls that take no length.
struct Name {
  const char16_t* text;
  uint64_t length;
};

Name firstLocalName(const LbProcessor* processor) {
  if (processor->localHostNameCount > 0 && processor->localHostNames[0].text)
    return {processor->localHostNames[0].text, processor->localHostNames[0].length};
  // The array holds 10 units with its terminator, so one is taken off to give the length 9.
  return {kLocalhost, std::size(kLocalhost) - 1};
}

bool equalNoCase(Name a, const char16_t* b, uint64_t bLength) {
  // A null b matches nothing, so an option without a text cannot claim a name in lbMachineLookup.
  return b && lbTextEqualNoCase(a.text, a.length, b, bLength);
}

bool isLocalName(const LbProcessor* processor, Name name) {
  if (equalNoCase(name, kLocalhost, std::size(kLocalhost) - 1)) return true;
  for (int32_t i = 0; i < processor->localHostNameCount; ++i) {
    const LbText& local = processor->localHostNames[i];
    if (equalNoCase(name, local.text, local.length)) return true;
  }
  return false;
}

// localAlias is set once, by the first alias accepted.
Status acceptAlias(LbProcessor* processor, Name name) {
  // A later alias still counts as accepted for its caller, but the recorded one stays.
  if (processor->localAlias.text) return HQ_OK;
  Status status = lbPoolTextCopy(processor->pool, name.text, name.length, &processor->localAlias);
  if (status != HQ_OK) HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
  return status;
}

std::u16string terminated(Name name) { return std::u16string(name.text, name.length); }

struct Resolved {
  HostAddress addresses[LB_MACHINE_ADDRESSES];
  uint32_t count = 0;
};

Status resolve(LbProcessor* processor, Name name, Resolved* resolved) {
  // The count goes in as the room in the address array and comes back as the number found. It is
  // reset to 0 on failure, so that no unfilled address is read.
  resolved->count = LB_MACHINE_ADDRESSES;
  Status status = processor->tcp
                      ? processor->tcp->resolveHost(name.text, static_cast<uint32_t>(name.length),
                                                    nullptr, nullptr, resolved->addresses,
                                                    &resolved->count, 0)
                      : HQ_E_HOST_UNRESOLVED;
  if (status == HQ_OK) return HQ_OK;
  resolved->count = 0;
  // An unresolved name is logged only as a warning, yet the status is still returned and ends the
  // lookup.
  if (status == HQ_E_HOST_UNRESOLVED) {
    HQ_LOG_MSG(processor->initLogger, LOG_WARN, LB_MSG_HOST_ALIAS_LOOKUP, terminated(name).c_str());
  } else {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
  }
  return status;
}

// A name that is not this host's: the machine of that name, or the first that has one of its
// addresses.
LbMachine* findRemote(LbProcessor* processor, Name name, const Resolved& resolved) {
  for (LbMachine* machine : processor->machines) {
    // The name is tested before the addresses, so an equal name gives no alias warning. Local
    // machines are in this list too: a name not known as local that shares an address with this
    // host's machine gets that machine.
    if (equalNoCase(name, machine->name.text, machine->name.length)) return machine;
    if (!lbMachineSharesAddress(processor, machine, resolved.addresses, resolved.count)) continue;
    HQ_LOG_MSG(processor->initLogger, LOG_WARN, LB_MSG_HOST_ALIAS_ACCEPTED, terminated(name).c_str(),
               machine->name.text);
    return machine;
  }
  return nullptr;
}

Status makeMachine(LbProcessor* processor, Name name, uint8_t local, const Resolved& resolved,
                   LbMachine** out) {
  MemPool* pool = processor->pool;
  LbMachine* machine = lbPoolNew<LbMachine>(pool);
  if (!machine) return HQ_E_NOMEM;
  machine->processor = processor;
  machine->local = local;
  machine->lock = hqKernel->hqLockCreate(nullptr, processor->statusSink, nullptr);
  Status status = machine->lock ? lbPoolTextCopy(pool, name.text, name.length, &machine->name)
                                : HQ_E_NOMEM;
  // A machine made for the hostKnownBy alias arrives with a count of 0 and keeps no address array.
  if (status == HQ_OK && resolved.count > 0) {
    machine->addresses =
        static_cast<HostAddress*>(pool->hqPoolAlloc(sizeof(HostAddress) * resolved.count, 0));
    if (machine->addresses) {
      for (uint32_t i = 0; i < resolved.count; ++i) machine->addresses[i] = resolved.addresses[i];
      machine->addressCount = static_cast<int32_t>(resolved.count);
    } else {
      status = HQ_E_NOMEM;
    }
  }
  // Appending is the last step that can fail, so lbMachineDestroy can free the machine without
  // leaving a dangling entry in processor->machines.
  if (status == HQ_OK) status = processor->machines.append(pool, machine);
  if (status != HQ_OK) {
    lbMachineDestroy(machine);
    return status;
  }
  *out = machine;
  return HQ_OK;
}

// A local machine named under hostKnownBy takes that name.
Status renameLocal(LbProcessor* processor, LbMachine* machine) {
  const LbText& known = processor->hostKnownBy;
  if (lbTextEqualNoCase(machine->name.text, machine->name.length, known.text, known.length)) return HQ_OK;
  LbText renamed;
  // The new name is copied before the old one is freed, so a failed allocation leaves the machine
  // with its old name.
  Status status = lbPoolTextCopy(processor->pool, known.text, known.length, &renamed);
  if (status != HQ_OK) return status;
  lbPoolTextFree(processor->pool, &machine->name);
  machine->name = renamed;
  return HQ_OK;
}

}  // namespace

bool lbMachineSharesAddress(const LbProcessor* processor, const LbMachine* machine, const HostAddress* addresses,
                            uint32_t count) {
  // One common address is enough: with 2 stored and 3 given, up to 6 pairs are compared. If either
  // side has none, the answer is false.
  for (int32_t i = 0; i < machine->addressCount; ++i)
    for (uint32_t j = 0; j < count; ++j)
      if (processor->tcp->sameAddress(&machine->addresses[i], &addresses[j])) return true;
  return false;
}

Status lbMachineLookup(LbProcessor* processor, LbAlgorithm* algorithm, StatusSink* /*sink*/,
                       const char16_t* text, uint64_t length, LbMachine** out) {
  Name name{text, length};
  Name resolvedName = name;
  Name firstLocal = firstLocalName(processor);
  bool local = false;
  bool knownBy = false;
  Status status = HQ_OK;
  Resolved resolved;

  // Tested before hostKnownBy, so a name equal to both options is handled as dnsMatch and resolved
  // through the first local name.
  if (equalNoCase(name, processor->dnsMatch.text, processor->dnsMatch.length)) {
    if ((status = acceptAlias(processor, name)) != HQ_OK) return status;
    HQ_LOG_TEXT(processor->initLogger, LOG_DEBUG,
                "Load Balancing is accepting %.*s as an alias for local host name %.*s due to "
                "dnsMatch option being set.",
                static_cast<int>(processor->dnsMatch.length), processor->dnsMatch.text,
                static_cast<int>(firstLocal.length), firstLocal.text);
    resolvedName = firstLocal;
    local = true;
  } else if (equalNoCase(name, processor->hostKnownBy.text, processor->hostKnownBy.length)) {
    if ((status = acceptAlias(processor, name)) != HQ_OK) return status;
    HQ_LOG_TEXT(processor->initLogger, LOG_DEBUG,
                "Load Balancing is accepting %.*s as an alias for local host name %.*s due to "
                "hostKnownBy option being set.",
                static_cast<int>(processor->hostKnownBy.length), processor->hostKnownBy.text,
                static_cast<int>(firstLocal.length), firstLocal.text);
    // resolvedName stays the alias here, so a machine made on this path is named after it.
    local = true;
    knownBy = true;
  } else {
    local = isLocalName(processor, name);
    if (local && processor->dnsNameSet) {
      if ((status = acceptAlias(processor, name)) != HQ_OK) return status;
      resolvedName = firstLocal;
    }
  }
  // This runs even when a local machine already exists, so a local name that does not resolve
  // still fails the lookup. The hostKnownBy alias skips it and keeps a count of 0.
  if (!knownBy && (status = resolve(processor, resolvedName, &resolved)) != HQ_OK) return status;

  LbMachine* machine = nullptr;
  if (!local) {
    machine = findRemote(processor, name, resolved);
  } else {
    // The first local machine serves whatever its name, so this host's names share one: with
    // "node1" already listed as local, "localhost" returns it.
    for (LbMachine* known : processor->machines) {
      if (!known->local) continue;
      machine = known;
      break;
    }
    if (machine && knownBy && (status = renameLocal(processor, machine)) != HQ_OK) {
      HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
      return status;
    }
  }
  // The new machine takes resolvedName, not always the name asked for: a dnsMatch alias "balance"
  // on a host whose first local name is "node1" makes a machine named "node1".
  if (!machine && (status = makeMachine(processor, resolvedName, local, resolved, &machine)) != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
    return status;
  }
  // Found machines pass here as well as new ones, since a machine made for one algorithm may be
  // looked up for another. On failure a machine just made stays in processor->machines.
  if (algorithm && (status = lbalgAddHostAliasRecord(machine, algorithm)) != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, status);
    return status;
  }
  *out = machine;
  return HQ_OK;
}

}  // namespace hq

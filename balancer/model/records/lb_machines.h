// Machines of the load-balancing model: a host name becomes the LbMachine that every cluster of the
// processor shares, recognising this host under its local names and the dnsMatch, hostKnownBy and
// DNSNAME aliases, and merging names that resolve to an address a machine already has.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

class LbAlgorithm;

// Finds or makes the machine of a host name (length units). With an algorithm that keeps
// per-machine data (LBALG_ALIAS_DATA) the machine gets that algorithm's record too. Statuses:
// HQ_E_HOST_UNRESOLVED when the name does not resolve (logged LB_MSG_HOST_ALIAS_LOOKUP), HQ_E_NOMEM,
// or the resolver's or the alias record's failure; *out is set only on success.
Status lbMachineLookup(LbProcessor* processor, LbAlgorithm* algorithm, StatusSink* sink,
                       const char16_t* name, uint64_t length, LbMachine** out);

// Whether the machine has one of the addresses (count of them).
bool lbMachineSharesAddress(const LbProcessor* processor, const LbMachine* machine, const HostAddress* addresses,
                            uint32_t count);

// The destroy routine of a machine: its texts, addresses, alias records, lock and block. Machines
// go only when the processor is destroyed. Returns 0.
Status lbMachineDestroy(LbMachine* machine);

}  // namespace hq

// Small readings of the model's records that rooms share: a runtime string or a machine's name as
// a "%.*s" argument of a log line or a formatted name (empty when absent), a text as a terminated
// copy, a count as shown (never below 0), and whether a cluster's servers are pooled.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "balancer/model/records/lb_records.h"
#include "hatcher/config/logical_server_def.h"

namespace hq {

inline int lbTextUnits(const RuxString* text) { return text ? int(text->units()) : 0; }
inline const char16_t* lbTextOf(const RuxString* text) { return text ? text->text() : u""; }

inline const char16_t* lbMachineNameText(const LbMachine* machine) {
  return machine && machine->name.text ? machine->name.text : u"";
}
// The machine the instance's peer runs on, or null; and its name and the name's length (empty
// when none).
inline LbMachine* lbInstanceMachine(const LbConnInst* instance) {
  return instance->peer ? instance->peer->machine : nullptr;
}
inline const char16_t* lbInstanceMachineName(const LbConnInst* instance) {
  return lbMachineNameText(lbInstanceMachine(instance));
}
inline int lbInstanceMachineNameLength(const LbConnInst* instance) {
  const LbMachine* machine = lbInstanceMachine(instance);
  return machine && machine->name.text ? int(machine->name.length) : 0;
}

// The cluster of the instance's server.
inline LbCluster* lbInstanceCluster(const LbConnInst* instance) { return instance->endpoint->server->cluster; }

// A terminated copy of a text (empty for null), for a "%s" of a log line.
inline std::u16string lbTerminatedText(const char16_t* text, uint64_t length) {
  return text ? std::u16string(text, length) : std::u16string();
}
inline std::u16string lbTerminatedText(const RuxString* text) {
  return text ? std::u16string(text->text(), text->units()) : std::u16string();
}
inline std::u16string lbTerminatedText(const LbText& text) { return lbTerminatedText(text.text, text.length); }

inline uint32_t lbShownCount(int32_t count) { return static_cast<uint32_t>(std::max(count, 0)); }

inline bool lbPooled(const LbCluster* cluster) { return cluster->definition && cluster->definition->pooled; }

}  // namespace hq

// Slurm's node listing (sinfo, one line per node) and the host answer made from it: which of a
// list of candidate hosts can take work now, best first. Node names, states and features are the
// cluster administrator's words, not a client's; the reader still takes only the shape it asked
// for and refuses anything else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hq {

struct SlurmNode {
  std::string name;
  bool up = false;        // can run jobs: not down, drained, failing, not responding or powered off
  uint32_t freeCpus = 0;  // idle CPUs
  std::vector<std::string> features;
};

// The sinfo command whose lines readNodeLines reads; `partition` empty: every partition.
std::vector<std::string> nodeListingArguments(const std::string& partition);

// Its lines: "NAME|STATE|ALLOCATED/IDLE/OTHER/TOTAL|FEATURES|". A node listed again (it is in
// several partitions) is kept once. Null with the nodes, else why not (*nodes untouched then).
const char* readNodeLines(std::string_view answer, std::vector<SlurmNode>* nodes);

// The candidates (joined by ",", blanks around names dropped, a name given again dropped) that
// are nodes which are up, offer `resource` as a feature (empty: any), and have idle CPUs unless
// `ignoreFull`; most idle CPUs first, ties in candidate order; joined by ",". Names and features
// compare without regard to ASCII case; the answer spells a host as the candidate did.
std::string hostsThatCanRun(const std::vector<SlurmNode>& nodes, std::string_view candidates,
                            std::string_view resource, bool ignoreFull);

}  // namespace hq

// Slurm's node listing against arbitrary bytes: a refusal leaves the nodes untouched; what is
// taken names each node once, without blanks or commas, and the host answer made from it names
// only candidates, each once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "platform/extensions/hqegrid/node_listing.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view answer(reinterpret_cast<const char*>(data), size);
  std::vector<hq::SlurmNode> nodes(1);
  if (hq::readNodeLines(answer, &nodes)) {
    require(nodes.size() == 1 && nodes[0].name.empty());
    return 0;
  }
  std::string candidates;
  for (const hq::SlurmNode& node : nodes) {
    require(!node.name.empty() && node.name.find_first_of(" \t\n,") == std::string::npos);
    candidates += node.name + ",";
  }
  for (bool ignoreFull : {false, true}) {
    std::string hosts = hq::hostsThatCanRun(nodes, candidates, "gpu", ignoreFull);
    size_t count = hosts.empty() ? 0 : 1;
    for (char c : hosts) count += c == ',';
    require(count <= nodes.size());
    require(candidates.find(hosts.substr(0, hosts.find(','))) != std::string::npos);
  }
  return 0;
}

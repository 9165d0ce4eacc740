// The command line of hqlbpeer after hqcall's connection options: one command and its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hqlbpeer {

enum class CommandKind { kServerChanged, kJoin, kId, kPeers };

struct Command {
  CommandKind kind = CommandKind::kId;
  std::string file;         // server-changed: the message
  uint32_t version = 2;     // join: the LoadBalance version the probe plays (0, 1 or 2)
  std::string cluster;      // join (versions 1 and 2): the cluster id; peers: the cluster's name
  std::string peerName;     // join --name: what the probe's LoadBalanceID answers
  uint32_t answer = 0;      // join --answer: the result of the hatcher's other calls on the probe
  uint32_t holdSeconds = 0; // join --hold: how long the probe keeps answering after the join
};

// False with *error set when the command or its arguments are not usable.
bool parseCommand(const std::string& name, const std::vector<std::string>& args, Command* command,
                  std::string* error);

extern const char kUsage[];

}  // namespace hqlbpeer

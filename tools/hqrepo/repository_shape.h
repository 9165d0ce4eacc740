// The shape hqrepo gives configuration records in a repository (docs/metadata.md, "hqrepo"):
// the association and attribute names both the import and the export use.
#pragma once

#include <string_view>

namespace hq::repo {

inline constexpr std::string_view kComponent = "ServerComponent";
inline constexpr std::string_view kConnection = "TCPIPConnection";
inline constexpr std::string_view kLogin = "Login";
inline constexpr std::string_view kTree = "Tree";
inline constexpr std::string_view kMachine = "Machine";

inline constexpr std::string_view kHatcherType = "Hatcher.Rux";
inline constexpr std::string_view kMachineGroup = "MachineGroup";

// A server uses the hatchers that launch it; the hatcher's UsedByComponents lists its servers.
inline constexpr std::string_view kUsing = "UsingComponents";
inline constexpr std::string_view kUsedBy = "UsedByComponents";
inline constexpr std::string_view kConnections = "SourceConnections";
inline constexpr std::string_view kTrees = "SoftwareTrees";
inline constexpr std::string_view kMembers = "Members";
// A server's InitProcesses lists the login it runs as.
inline constexpr std::string_view kLogins = "InitProcesses";

}  // namespace hq::repo

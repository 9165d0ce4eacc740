// The grid settings file (docs/grid.md, "The grid settings file"): per application server its grid
// kind, Slurm partition and account, the bound of one Slurm command, the job options and the
// resource its hosts must offer; per application server a user map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hq/status.h"

namespace hq {

class HostKernel;
class StatusSink;

inline constexpr uint32_t kGridDefaultTimeOutSeconds = 30;
inline constexpr uint32_t kGridLongestTimeOutSeconds = 3600;

struct GridAppServer {
  std::string name;
  std::string kind = "slurm";
  std::string partition;  // empty: the cluster's default
  std::string account;    // empty: the user's default
  uint32_t timeOutSeconds = kGridDefaultTimeOutSeconds;
  std::string options;
  std::string resource;     // the node feature a host must offer to be offered; empty: any
  bool noResource = false;  // host queries name no resource, whatever `resource` says
};

struct GridUserMapLine {
  std::string user;
  std::string gridUser;  // empty: the user is named and mapped to nobody
};

struct GridUserMap {
  std::string appServer;
  std::vector<GridUserMapLine> lines;
};

struct GridSettings {
  std::vector<GridAppServer> appServers;
  std::vector<GridUserMap> userMaps;

  const GridAppServer* appServer(std::string_view name) const;
  const GridUserMap* userMap(std::string_view appServer) const;
};

// What a refused file is refused for, and at which line (0: the whole file).
struct GridSettingsError {
  const char* why = nullptr;
  uint32_t line = 0;
};

// The text without the blanks (spaces, tabs, carriage returns) at either end; the settings file
// and the grid's node listing are read so.
std::string_view gridTrimmed(std::string_view text);

// Reads the file's text; on a refusal *settings is untouched.
GridSettingsError parseGridSettings(std::string_view text, GridSettings* settings);

// The file the extension reads: the host value "GRID.SETTINGS", else the environment variable
// HQ_GRID_SETTINGS, else /etc/srvhatch/grid.conf.
std::string gridSettingsPath(HostKernel* kernel);

// Reads and parses `path`; HQ_E_GRID_SETTINGS (posted with the path and the reason) when the
// file cannot be read or is refused.
Status loadGridSettings(const std::string& path, GridSettings* settings, StatusSink* sink);

}  // namespace hq

// The stream log configuration as GetStreamLogCfg hands it out and SetStreamLogCfg takes it: one
// entry per logger with an own level, its full dotted name ("root" for the root logger) and the
// level's name. A configuration is judged whole before any level changes, so a malformed entry
// leaves every level as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq::rux {

// The root logger's name in a configuration (as in the log's lines).
inline constexpr std::u16string_view kRootLoggerName = u"root";

// One level to set: the logger as the kernel names it (empty for the root) and the level,
// LOG_NULL when the logger inherits again.
struct LevelChange {
  std::u16string logger;
  uint32_t level = 0;

  friend bool operator==(const LevelChange&, const LevelChange&) = default;
};

// The changes a configuration asks for, in its order. HQ_E_RUX_LOG_CONFIG for an array of another
// element kind or an entry without a logger name, with a name that is not well-formed text, or
// with a level that is none of "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF", "ALL"
// (any case) or empty; *why then names the first such entry (ASCII). A null array asks for none.
Status readLogConfig(const RuxArray* config, std::vector<LevelChange>* out, std::string* why);

// The name a configuration shows for a level ("DEBUG"); empty for LOG_NULL.
std::u16string_view levelName(uint32_t level);

// One logger's own level as the kernel lists it: its name (empty for the root) and level.
struct OwnLevel {
  std::u16string logger;
  uint32_t level = 0;
};

// A RUX_ARRAY_LOG_CONFIG array of the levels, the root as kRootLoggerName. On failure nothing is
// stored and nothing is kept.
Status makeLogConfig(const std::vector<OwnLevel>& levels, RuxArray** out);

}  // namespace hq::rux

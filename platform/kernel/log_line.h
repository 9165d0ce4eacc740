// One log record as one line, the same for every program of the system (srvhatch's kernel log
// and the metadata server's): "2025-01-02T03:04:05.678Z INFO App.X [1234] [0x80bfc244] text
// [path:12]", the message id only for a catalogue message and the source only when known, named
// relative to the source tree; newlines inside the text are escaped so a record stays one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hq {

struct LogLine {
  uint32_t level;               // LOG_TRACE ... LOG_FATAL
  std::string_view loggerName;  // empty: "root"
  std::string_view text;        // UTF-8
  uint32_t msgId = 0;           // the catalogue message the text was made from, 0 for none
  const char* sourcePath = nullptr;
  const char* lineText = nullptr;
};

void appendLogLine(std::string& line, const LogLine& record);

}  // namespace hq

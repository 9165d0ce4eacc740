#include "runtime/frame/log.h"

#include <cstdio>

namespace hq {

// The kind word every record of the logging sequence carries.
constexpr uint32_t kLogRecordKind = 25;

void hqLogWriteText(Logger* logger, uint32_t level, uint32_t flags, int line, const char* path,
                    const char16_t* fmtText, const char16_t* msgText) {
  // A text that could not be formatted leaves nothing to write.
  if (!fmtText && !msgText) return;
  char lineText[12];
  std::snprintf(lineText, sizeof lineText, "%d", line);
  logger->hqLogWrite(level, flags, 0, 0, lineText, path, kLogRecordKind, fmtText, msgText);
}

}  // namespace hq

/*
 * Translates both ways between runtime log configuration arrays and plain lists of logger levels.
 * Reading runs each entry through entryFault, which checks and converts in one pass, and collects
 * the results in a local list that reaches the caller only when every entry has passed. Writing
 * builds the array string by string and gives it up as a whole when one allocation fails. Both
 * directions share the kLevels table and swap the root logger's shown name for the empty one.
 */
#include "platform/rux/services/server_log_config.h"

#include <algorithm>
#include <iterator>

#include "hq/log_level.h"
#include "platform/rux/runtime_memory.h"
#include "platform/rux/services/service_text.h"
#include "platform/rux/text_utf8.h"

namespace hq::rux {

namespace {

constexpr struct {
  std::u16string_view name;
  uint32_t level;
} kLevels[] = {{u"ALL", LOG_ALL},     {u"TRACE", LOG_TRACE}, {u"DEBUG", LOG_DEBUG},
               {u"INFO", LOG_INFO},   {u"WARN", LOG_WARN},   {u"ERROR", LOG_ERROR},
               {u"FATAL", LOG_FATAL}, {u"OFF", LOG_OFF}};

char16_t upper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit; }

// An empty text is a valid level, LOG_NULL. Otherwise "debug" and "Debug" both match the row
// "DEBUG"; only the given text is raised to upper case, so the table's names must stay in
// capitals.
bool levelNamed(std::u16string_view text, uint32_t* level) {
  if (text.empty()) {
    *level = LOG_NULL;
    return true;
  }
  for (const auto& row : kLevels)
    if (std::equal(text.begin(), text.end(), row.name.begin(), row.name.end(),
                   [](char16_t a, char16_t b) { return upper(a) == b; })) {
      *level = row.level;
      return true;
    }
  return false;
}

// "" when the entry is sound, else what is wrong with it.
const char* entryFault(const RuxLogConfigEntry& entry, LevelChange* out) {
  if (!entry.logger || entry.logger->units() == 0) return "no logger name";
  if (!entry.level) return "no level";
  // The conversion serves only as a check for well-formed UTF-16 (a lone surrogate fails it); the
  // UTF-8 text itself is dropped.
  std::string utf8;
  if (!utf16ToUtf8(stringView(entry.logger), &utf8)) return "the logger name is not well-formed text";
  if (!levelNamed(stringView(entry.level), &out->level)) return "an unknown level";
  // Only the exact spelling "root" becomes the empty name; "Root" stays a logger of that name.
  out->logger = stringView(entry.logger) == kRootLoggerName ? u"" : std::u16string(stringView(entry.logger));
  return "";
}

}  // namespace

Status readLogConfig(const RuxArray* config, std::vector<LevelChange>* out, std::string* why) {
  out->clear();
  if (!config) return HQ_OK;
  if (config->type != RUX_ARRAY_LOG_CONFIG) {
    *why = "an array of element kind " + std::to_string(config->type);
    return HQ_E_RUX_LOG_CONFIG;
  }
  std::vector<LevelChange> changes(config->count);
  for (uint64_t i = 0; i < config->count; ++i) {
    const char* fault = entryFault(config->logConfig()[i], &changes[i]);
    if (*fault) {
      *why = "entry " + std::to_string(i + 1) + ": " + fault;
      // Entries are counted from 1 in the text, and *out stays empty because the changes read so
      // far are still local.
      return HQ_E_RUX_LOG_CONFIG;
    }
  }
  *out = std::move(changes);
  return HQ_OK;
}

std::u16string_view levelName(uint32_t level) {
  for (const auto& row : kLevels)
    if (row.level == level) return row.name;
  return {};
}

Status makeLogConfig(const std::vector<OwnLevel>& levels, RuxArray** out) {
  RuxArray* array = nullptr;
  Status status = makeArray(RUX_ARRAY_LOG_CONFIG, levels.size(), &array);
  for (size_t i = 0; status == HQ_OK && i < levels.size(); ++i) {
    RuxLogConfigEntry& entry = array->logConfig()[i];
    const std::u16string& logger = levels[i].logger;
    status = makeStringOf(logger.empty() ? kRootLoggerName : std::u16string_view(logger), &entry.logger);
    if (status == HQ_OK) status = makeStringOf(levelName(levels[i].level), &entry.level);
  }
  if (status != HQ_OK) {
    // The strings stored in earlier entries go with the array.
    if (array) freeArray(array, true);
    return status;
  }
  *out = array;
  return HQ_OK;
}

}  // namespace hq::rux

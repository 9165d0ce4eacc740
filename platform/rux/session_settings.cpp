/*
 * Holds the process-wide session settings behind one lock, in two layers: what the last set gave,
 * and the options added since. Lookups search the added layer first. Text is handed out as
 * pointers into the stored strings, so between sets entries are added but not changed or removed.
 */
#include "platform/rux/session_settings.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/rux/ascii_caseless.h"
#include "runtime/frame/module_frame.h"
#include "runtime/tokenizer/option_token.h"

namespace hq::rux {
Status SessionSettings::set(const RuxSessionSettings& settings) {
  const auto& names = settings.hostNames;
  // Each name is compared with those before it. This runs ahead of the lock and of any change, so
  // a refused call keeps the old settings.
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) return HQ_E_INVALID_ARG;
    for (size_t j = 0; j < i; ++j)
      if (sameAsciiCaseless(names[i], names[j])) return HQ_E_INVALID_ARG;
  }
  std::lock_guard<std::mutex> hold(lock_);
  settings_ = settings;
  added_.clear();
  return HQ_OK;
}

void SessionSettings::fillDefault() {
  // The default is stored like a given name, so the machine is asked once until a set without
  // names clears it.
  if (!settings_.hostNames.empty()) return;
  char buffer[256] = {};
  std::u16string name = u"localhost";
  // The last byte of the zeroed buffer is held back, so even a cut name ends in a null.
  if (gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0]) name.assign(buffer, buffer + std::char_traits<char>::length(buffer));
  settings_.hostNames.push_back(std::move(name));
}

uint32_t SessionSettings::hostNameCount() {
  std::lock_guard<std::mutex> hold(lock_);
  fillDefault();
  return static_cast<uint32_t>(settings_.hostNames.size());
}

const char16_t* SessionSettings::hostName(uint32_t index, uint32_t* length) {
  std::lock_guard<std::mutex> hold(lock_);
  fillDefault();
  *length = 0;
  if (index >= settings_.hostNames.size()) return nullptr;
  const std::u16string& name = settings_.hostNames[index];
  *length = static_cast<uint32_t>(name.size());
  return name.data();
}

uint32_t SessionSettings::securityMode() {
  std::lock_guard<std::mutex> hold(lock_);
  return settings_.securityMode;
}

Status SessionSettings::addOptions(const char16_t* text, uint32_t length, uint32_t flags) {
  PoolAttrs attrs;
  MemPool* pool = hqKernel ? hqKernel->hqPoolCreate(&attrs, nullptr, "session options") : nullptr;
  if (!pool) return HQ_E_NOMEM;
  OptionToken* tokens = nullptr;
  // The tokens live in the pool, so names and values are copied into `read` before the pool is
  // destroyed.
  Status status = hqOptTokenize(&tokens, text, &length, flags | HQ_OPTTOK_KEEP_CASE, pool);
  std::list<std::pair<std::u16string, std::u16string>> read;
  for (OptionToken* token = tokens; status == HQ_OK && token; token = token->next) {
    // One bad option ends the loop and refuses the whole text: nothing reaches added_ before the
    // status is checked.
    if (token->valueCount != 1) status = HQ_E_INVALID_ARG;
    else
      read.emplace_back(std::u16string(token->name, token->nameLength),
                        std::u16string(token->values[0].text, size_t(token->values[0].length)));
  }
  hqOptTokListFree(tokens, pool);
  pool->hqPoolDestroy();
  if (status != HQ_OK) return status;
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& option : read) {
    uint32_t units = 0;
    const char16_t* now = nullptr;
    // The newest entry stands first, and `!now` keeps that match against older ones of the same
    // name.
    for (const auto& [name, value] : added_)
      if (!now && sameAsciiCaseless(name, option.first)) {
        now = value.data();
        units = uint32_t(value.size());
      }
    // Only the value in force counts: adding A=1, A=1, A=2, A=1 in turn leaves three entries, with
    // A=1 in front. Older entries stay because a reader may still hold their text.
    if (!now || std::u16string_view(now, units) != option.second) added_.push_front(std::move(option));
  }
  return HQ_OK;
}

const char16_t* SessionSettings::option(const char16_t* name, uint32_t nameLength, uint32_t* length) {
  std::lock_guard<std::mutex> hold(lock_);
  *length = 0;
  for (const auto& [optionName, value] : added_) {
    if (!sameAsciiCaseless(optionName, {name, nameLength})) continue;
    *length = static_cast<uint32_t>(value.size());
    return value.data();
  }
  for (const auto& [optionName, value] : settings_.options) {
    if (!sameAsciiCaseless(optionName, {name, nameLength})) continue;
    *length = static_cast<uint32_t>(value.size());
    return value.data();
  }
  return nullptr;
}

}  // namespace hq::rux

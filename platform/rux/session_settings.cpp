#include "platform/rux/session_settings.h"

#include <unistd.h>

#include <string>

namespace hq::rux {
namespace {

char16_t lowerAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit; }

bool sameCaseless(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

}  // namespace

Status SessionSettings::set(const RuxSessionSettings& settings) {
  const auto& names = settings.hostNames;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) return HQ_E_INVALID_ARG;
    for (size_t j = 0; j < i; ++j)
      if (sameCaseless(names[i].data(), names[i].size(), names[j].data(), names[j].size())) return HQ_E_INVALID_ARG;
  }
  std::lock_guard<std::mutex> hold(lock_);
  settings_ = settings;
  return HQ_OK;
}

void SessionSettings::fillDefault() {
  if (!settings_.hostNames.empty()) return;
  char buffer[256] = {};
  std::u16string name = u"localhost";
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

const char16_t* SessionSettings::option(const char16_t* name, uint32_t nameLength, uint32_t* length) {
  std::lock_guard<std::mutex> hold(lock_);
  *length = 0;
  for (const auto& [optionName, value] : settings_.options) {
    if (!sameCaseless(optionName.data(), optionName.size(), name, nameLength)) continue;
    *length = static_cast<uint32_t>(value.size());
    return value.data();
  }
  return nullptr;
}

}  // namespace hq::rux

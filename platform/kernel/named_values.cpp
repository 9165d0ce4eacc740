/*
 * Keeps typed values by name as raw bytes, beside a set of option names filled only at
 * construction. Names with the environment prefix are split off first: get and optionIsSet answer
 * them from the process environment, and set refuses them. The maps are read and changed under one
 * mutex, while text is converted to and from bytes outside the stored state.
 */
#include "platform/kernel/named_values.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "hq/kernel.h"
#include "platform/kernel/utf_text.h"

namespace hq {
namespace {

constexpr std::u16string_view kEnvPrefix = u"OSENV.";

// The environment variable a name stands for, or nothing when the name is not an "OSENV." one.
std::optional<std::string> envName(std::u16string_view name) {
  if (!name.starts_with(kEnvPrefix)) return std::nullopt;
  name.remove_prefix(kEnvPrefix.size());
  return utf16ToUtf8(name.data(), name.size());
}

std::string textBytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

}  // namespace

NamedValues::NamedValues(const std::vector<std::string>& options) {
  for (const std::string& option : options) {
    // Only the first '=' splits: "A=b=c" is the option A with the value "b=c". Without one, eq is
    // npos and substr takes the whole entry as the name.
    size_t eq = option.find('=');
    std::u16string name = utf8ToUtf16(std::string_view(option).substr(0, eq));
    if (eq != std::string::npos)
      values_[name] = Value{HQ_NV_TEXT, textBytes(utf8ToUtf16(option.substr(eq + 1)))};
    options_.insert(std::move(name));
  }
}

// A text value ends at its first NUL within size; size 0 means the text is NUL-terminated. A
// pointer value is the pointer itself.
Status NamedValues::set(const char16_t* name, uint32_t length, uint32_t type, const void* value,
                        uint64_t size) {
  if (!name) return HQ_E_INVALID_ARG;
  std::u16string key(name, length);
  if (envName(key)) return HQ_E_NOT_SUPPORTED;
  Value stored{type, {}};
  if (type == HQ_NV_POINTER) {
    // Copies the bytes of the pointer variable, not what it points at; size plays no part here.
    stored.bytes.assign(reinterpret_cast<const char*>(&value), sizeof value);
  } else if (type == HQ_NV_TEXT) {
    auto* text = static_cast<const char16_t*>(value);
    // size counts bytes, so an odd last byte is dropped: 7 bytes make 3 units.
    uint64_t units = size / sizeof(char16_t);
    std::u16string_view view = !text ? std::u16string_view()
                               : size ? std::u16string_view(text, units)
                                      : std::u16string_view(text);
    // Without a NUL, find gives npos and substr keeps the whole view. A null text is stored as an
    // empty value.
    stored.bytes = textBytes(view.substr(0, view.find(u'\0')));
  } else {
    return HQ_E_INVALID_ARG;
  }
  std::lock_guard lock(mutex_);
  values_[key] = std::move(stored);
  return HQ_OK;
}

Status NamedValues::get(const char16_t* name, uint32_t length, uint32_t type, void* out,
                        uint64_t* size) {
  if (!name || !size) return HQ_E_INVALID_ARG;
  std::u16string key(name, length);
  if (auto env = envName(key)) {
    if (type != HQ_NV_TEXT) return HQ_E_INVALID_ARG;
    const char* text = std::getenv(env->c_str());
    if (!text) return HQ_E_VALUE_NOT_FOUND;
    return copyOut(Value{HQ_NV_TEXT, textBytes(utf8ToUtf16(text))}, out, size);
  }
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return HQ_E_VALUE_NOT_FOUND;
  // A value is read back only as the type it was set with; nothing is converted.
  if (it->second.type != type) return HQ_E_INVALID_ARG;
  return copyOut(it->second, out, size);
}

// *size comes back as the value's size in bytes, without a terminator; a terminator is added
// when the buffer has room for it.
Status NamedValues::copyOut(const Value& value, void* out, uint64_t* size) {
  // *size is the capacity on the way in and the value's size on the way out, so it is read before
  // it is overwritten.
  uint64_t capacity = *size;
  *size = value.bytes.size();
  // The size is already reported here, so a null buffer serves to ask for it. For "abc", 6 bytes:
  // a capacity of 5 fails, 6 copies the text without a terminator, and 8 adds one.
  if (capacity < value.bytes.size() || (!out && !value.bytes.empty()))
    return HQ_E_BUFFER_TOO_SMALL;
  if (!out) return HQ_OK;
  std::memcpy(out, value.bytes.data(), value.bytes.size());
  if (value.type == HQ_NV_TEXT && capacity >= value.bytes.size() + sizeof(char16_t))
    static_cast<char16_t*>(out)[value.bytes.size() / sizeof(char16_t)] = u'\0';
  return HQ_OK;
}

Status NamedValues::remove(const char16_t* name, uint32_t length) {
  if (!name) return HQ_E_INVALID_ARG;
  std::lock_guard lock(mutex_);
  // Only the value goes; an option given as "NAME=VALUE" still counts as set afterwards.
  return values_.erase(std::u16string(name, length)) ? HQ_OK : HQ_E_VALUE_NOT_FOUND;
}

bool NamedValues::optionIsSet(const char16_t* name, uint32_t length) {
  if (!name) return false;
  std::u16string key(name, length);
  // A variable that is set but empty still counts as set.
  if (auto env = envName(key)) return std::getenv(env->c_str()) != nullptr;
  std::lock_guard lock(mutex_);
  return options_.count(key) != 0;
}

}  // namespace hq

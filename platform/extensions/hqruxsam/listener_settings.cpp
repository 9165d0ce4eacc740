/*
 * Reads the listener's limits, timeouts and bind addresses from the host's named values and puts a
 * default in place of a missing number. Numbers go through settingNumber, whose 0 means no usable
 * setting, so its callers test for 0 before they choose a default. Text goes through settingText,
 * which listenAddresses then splits. Nothing is kept between calls: the kernel is asked anew, and
 * a null kernel reads as unset.
 */
#include "platform/extensions/hqruxsam/listener_settings.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "hq/hqruxsam.h"
#include "hq/kernel.h"
#include "platform/extensions/hqruxsam/listener_limits.h"

namespace hq {
namespace {

constexpr uint64_t kMaxCap = std::numeric_limits<uint32_t>::max();
// A day: longer would only keep a dead peer's queue, or a silent peer's place.
constexpr uint64_t kLongestTime = 24 * 60 * 60;

// The decimal number the named value holds, or 0 when it is unset or not a number.
uint64_t settingNumber(HostKernel* kernel, const char16_t* name, uint32_t length) {
  char16_t text[24];
  // Goes in as the buffer's size in bytes and comes back as the value's, hence the division into
  // units below.
  uint64_t size = sizeof text;
  if (!kernel || kernel->hqNamedValueGet(name, length, HQ_NV_TEXT, text, &size) != HQ_OK)
    return 0;
  uint64_t value = 0;
  size_t units = size / sizeof(char16_t);
  for (size_t i = 0; i < units; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    value = value * 10 + uint64_t(text[i] - u'0');
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot overflow; 42949672960 comes back as 4294967295.
    if (value > kMaxCap) return kMaxCap;
  }
  return value;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8(const char16_t* text, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = text[i];
    // A high half followed by a low half makes one code point, and ++i consumes the second: D83D
    // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

uint64_t shareOfOpenFiles() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxCap;
  uint64_t share = uint64_t(limit.rlim_cur) / kPortShareDenominator * kPortShareNumerator;
  // The division rounds down and gives 0 for a limit below the denominator; a cap of 0 would make
  // PortLoad::take refuse every connection.
  return share ? share : 1;
}

// A time in seconds from a named value, its default when unset, at most a day.
std::chrono::milliseconds secondsSetting(HostKernel* kernel, const char16_t* name, uint32_t length,
                                         uint32_t fallback) {
  uint64_t seconds = settingNumber(kernel, name, length);
  if (!seconds) seconds = fallback;
  // The default is held to a day as well. A setting of 100000 seconds becomes 86400.
  return std::chrono::seconds(seconds < kLongestTime ? seconds : kLongestTime);
}

}  // namespace

uint32_t portConnectionCap(HostKernel* kernel) {
  uint64_t cap = settingNumber(kernel, HQ_LISTENER_PORT_CONNECTIONS,
                               HQ_LISTENER_PORT_CONNECTIONS_LENGTH);
  if (!cap) cap = shareOfOpenFiles();
  // The open-file share is a 64-bit number; without the bound the cast could wrap it to a small
  // cap.
  return uint32_t(cap < kMaxCap ? cap : kMaxCap);
}

std::chrono::milliseconds sendTimeout(HostKernel* kernel) {
  return secondsSetting(kernel, HQ_LISTENER_SEND_TIMEOUT, HQ_LISTENER_SEND_TIMEOUT_LENGTH,
                        HQ_LISTENER_SEND_TIMEOUT_DEFAULT);
}

std::chrono::milliseconds firstMessageTimeout(HostKernel* kernel) {
  return secondsSetting(kernel, HQ_LISTENER_FIRST_MESSAGE_TIMEOUT,
                        HQ_LISTENER_FIRST_MESSAGE_TIMEOUT_LENGTH,
                        HQ_LISTENER_FIRST_MESSAGE_TIMEOUT_DEFAULT);
}

uint32_t connectBackConnectionCap(HostKernel* kernel) {
  uint64_t cap = settingNumber(kernel, HQ_LISTENER_CONNECT_BACK_CONNECTIONS,
                               HQ_LISTENER_CONNECT_BACK_CONNECTIONS_LENGTH);
  return cap ? uint32_t(cap) : HQ_LISTENER_CONNECT_BACK_CONNECTIONS_DEFAULT;
}

std::vector<std::u16string> listenAddresses(HostKernel* kernel) {
  std::string text = settingText(kernel, HQ_LISTENER_ADDRESSES, HQ_LISTENER_ADDRESSES_LENGTH);
  std::vector<std::u16string> addresses;
  size_t from = 0;
  while (from <= text.size()) {
    size_t comma = std::min(text.find(',', from), text.size());
    // Both searches may run past this piece, so first must lie before the comma; that drops empty
    // and blank pieces. In "a, b" the second piece has from 2, comma 4 (the text's end), first 3
    // and last 3, which gives "b".
    size_t first = text.find_first_not_of(' ', from);
    size_t last = text.find_last_not_of(' ', comma - 1);
    if (first < comma && last != std::string::npos && last >= first)
      addresses.emplace_back(text.begin() + long(first), text.begin() + long(last) + 1);
    from = comma + 1;
  }
  return addresses;
}

std::string settingText(HostKernel* kernel, const char16_t* name, uint32_t length) {
  uint64_t size = 0;
  // A null buffer of size 0 asks for the length alone, so only HQ_E_BUFFER_TOO_SMALL means there
  // is text to fetch.
  if (!kernel || kernel->hqNamedValueGet(name, length, HQ_NV_TEXT, nullptr, &size) !=
                     HQ_E_BUFFER_TOO_SMALL)
    return {};
  std::vector<char16_t> text(size / sizeof(char16_t) + 1);
  size = text.size() * sizeof(char16_t);
  // The value may have changed since its length was asked; if this call fails, the result is empty
  // rather than partial.
  if (kernel->hqNamedValueGet(name, length, HQ_NV_TEXT, text.data(), &size) != HQ_OK) return {};
  return utf8(text.data(), size / sizeof(char16_t));
}

}  // namespace hq

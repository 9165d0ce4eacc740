// A TcpIpService whose answers the test sets: names resolve to address texts it keeps in the
// entries themselves, and every lookup is counted.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hq/hqitcp.h"

namespace hq::testing {

// One scripted answer of resolveHost. A status other than HQ_OK wins over the names and addresses
// set beside it.
struct FakeHost {
  std::u16string canonical;
  std::vector<std::string> addresses;  // "!" + anything: an address that has no text
  Status status = HQ_OK;
};

class FakeTcpService final : public TcpIpService {
 public:
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}

  Status hostNameOfAddress(const char16_t* text, uint32_t length, char16_t* buffer, uint32_t* inOutLength,
                           uint32_t) override {
    // Counted on entry, so failed lookups are included.
    ++lookups;
    auto found = reverse.find(std::string(text, text + length));
    if (found == reverse.end()) return HQ_E_HOST_UNRESOLVED;
    return put(found->second, buffer, inOutLength);
  }
  Status localHostName(char16_t* buffer, uint32_t* inOutLength, uint32_t) override {
    ++lookups;
    return localNameStatus ? localNameStatus : put(localName, buffer, inOutLength);
  }
  Status addressText(const HostAddress* address, char16_t* buffer, uint32_t* inOutLength) override {
    ++lookups;
    // Reads the bytes as a NUL-terminated string, so an address text must be shorter than the
    // field. resolveHost zeroes the field first, which provides the terminator.
    std::string text(reinterpret_cast<const char*>(address->bytes));
    if (text[0] == '!') return HQ_E_INVALID_ARG;
    return put(std::u16string(text.begin(), text.end()), buffer, inOutLength);
  }
  Status resolveHost(const char16_t* name, uint32_t length, char16_t* canonical, uint32_t* inOutCanonicalLength,
                     HostAddress* addresses, uint32_t* inOutCount, uint32_t) override {
    ++lookups;
    std::u16string key = name ? std::u16string(name, length) : u"(machine)";
    // Recorded before the search, so a test sees the names asked for in order, unknown ones
    // included.
    resolved.push_back(key);
    auto found = hosts.find(key);
    if (found == hosts.end()) return HQ_E_HOST_UNRESOLVED;
    if (found->second.status) return found->second.status;
    uint32_t stored = 0;
    for (const std::string& text : found->second.addresses) {
      // Stops at the caller's room: with space for 4 and six addresses set, the first 4 are stored
      // and the count comes back as 4.
      if (stored == *inOutCount) break;
      std::memset(addresses[stored].bytes, 0, sizeof addresses[stored].bytes);
      std::memcpy(addresses[stored].bytes, text.c_str(), text.size());
      ++stored;
    }
    *inOutCount = stored;
    // The addresses are already stored at this point, even if the canonical name then proves too
    // long for its buffer.
    return canonical ? put(found->second.canonical, canonical, inOutCanonicalLength) : HQ_OK;
  }
  // Addresses here are their texts: equal texts are the same address.
  uint8_t sameAddress(const HostAddress* a, const HostAddress* b) override {
    // Comparing the whole field works because resolveHost zeroes the bytes behind each text.
    return std::memcmp(a->bytes, b->bytes, sizeof a->bytes) == 0;
  }

  std::u16string localName = u"box";
  Status localNameStatus = HQ_OK;
  std::map<std::u16string, FakeHost> hosts;  // by name as asked; "(machine)" for no name
  std::map<std::string, std::u16string> reverse;
  std::vector<std::u16string> resolved;
  int lookups = 0;

 private:
  static Status put(const std::u16string& text, char16_t* buffer, uint32_t* inOutLength) {
    // On a short buffer neither the text nor the length is touched. On success no terminator is
    // written, so callers must go by the length.
    if (text.size() > *inOutLength) return HQ_E_BUFFER_TOO_SMALL;
    std::copy(text.begin(), text.end(), buffer);
    *inOutLength = static_cast<uint32_t>(text.size());
    return HQ_OK;
  }
};

}  // namespace hq::testing

// Entry of lib hqitcp: the TcpIpService object.
#include <new>
#include <string>
#include <vector>

#include "hq/hqitcp.h"
#include "platform/extensions/hqitcp/host_resolver.h"
#include "runtime/frame/extension_object.h"

namespace hq::itcp {
namespace {

// Host names cross the resolver as ASCII; anything else is not a host name.
bool toAscii(const char16_t* text, uint32_t length, std::string* out) {
  // On refusal the output keeps the characters before the bad one, so callers must go by the
  // result.
  out->clear();
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] == 0 || text[i] > 0x7F) return false;
    out->push_back(static_cast<char>(text[i]));
  }
  return true;
}

// The length is the buffer's room on entry and the units written on return. No terminator is
// added, and a text that does not fit leaves both buffer and length as they were.
Status toUnits(const std::string& text, char16_t* buffer, uint32_t* inOutLength) {
  if (text.size() > *inOutLength) return HQ_E_BUFFER_TOO_SMALL;
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<unsigned char>(text[i]);
  *inOutLength = static_cast<uint32_t>(text.size());
  return HQ_OK;
}

class TcpIpModule final : public ExtensionObject<TcpIpModule, TcpIpService> {
 public:
  Status hostNameOfAddress(const char16_t* addressText, uint32_t length, char16_t* buffer, uint32_t* inOutLength,
                           uint32_t) override {
    std::string address, name;
    if (!toAscii(addressText, length, &address)) return HQ_E_INVALID_ARG;
    Status status = confirmedNameOf(address, HostsFile::fromEnvironment(), &name);
    return status != HQ_OK ? status : toUnits(name, buffer, inOutLength);
  }

  Status localHostName(char16_t* buffer, uint32_t* inOutLength, uint32_t) override {
    std::string name;
    // The qualifier is needed: the unqualified name would find this method, which hides the free
    // function.
    Status status = itcp::localHostName(&name);
    return status != HQ_OK ? status : toUnits(name, buffer, inOutLength);
  }

  Status addressText(const HostAddress* address, char16_t* buffer, uint32_t* inOutLength) override {
    std::string text;
    Status status = numericText(*address, &text);
    return status != HQ_OK ? status : toUnits(text, buffer, inOutLength);
  }

  Status resolveHost(const char16_t* name, uint32_t length, char16_t* canonical, uint32_t* inOutCanonicalLength,
                     HostAddress* addresses, uint32_t* inOutCount, uint32_t) override {
    std::string ascii, canonicalName;
    // A null name skips the check and reaches resolveName as null, not as an empty text, because
    // null has a meaning of its own there.
    if (name && !toAscii(name, length, &ascii)) return HQ_E_INVALID_ARG;
    std::vector<HostAddress> found;
    Status status = resolveName(name ? ascii.c_str() : nullptr, HostsFile::fromEnvironment(), &canonicalName, &found);
    if (status != HQ_OK) return status;
    // The count is the array's room on entry and the number copied on return. With 3 addresses
    // found and room for 2, the first 2 are copied and the count becomes 2.
    uint32_t room = *inOutCount;
    *inOutCount = static_cast<uint32_t>(found.size() < room ? found.size() : room);
    for (uint32_t i = 0; i < *inOutCount; ++i) addresses[i] = found[i];
    // The canonical name is optional and comes last, so when its buffer is too small the error
    // returns with the addresses and count already filled in.
    if (!canonical || !inOutCanonicalLength) return HQ_OK;
    return toUnits(canonicalName, canonical, inOutCanonicalLength);
  }

  Status servicePort(const char16_t* name, uint32_t length, uint16_t* port) override {
    // A null name becomes an empty view, which the lookup answers with HQ_E_SERVICE_UNKNOWN.
    return itcp::servicePort(name ? std::u16string_view(name, length) : std::u16string_view(), port);
  }

  uint8_t sameAddress(const HostAddress* a, const HostAddress* b) override {
    return sameHostAddress(*a, *b) ? 1 : 0;
  }
};

}  // namespace
}  // namespace hq::itcp

// The nothrow form gives the caller null when memory runs out, so no exception crosses the C entry
// point.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqitcp(hq::ExtContext*) {
  return new (std::nothrow) hq::itcp::TcpIpModule();
}

#include "hatcher/class/class_interfaces.h"

#include <atomic>
#include <new>
#include <string_view>

#include "runtime/rux/comp_ref_use.h"

namespace hq {
namespace {

constexpr uint8_t hexValue(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// The GUID layout of "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": the first three fields little-endian.
constexpr RuxUuid uuid(std::string_view text) {
  constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  uint8_t plain[16] = {};
  int n = 0;
  for (size_t i = 0; i + 1 < text.size() && n < 16; ++i) {
    if (text[i] == '-') continue;
    plain[n++] = static_cast<uint8_t>(hexValue(text[i]) << 4 | hexValue(text[i + 1]));
    ++i;
  }
  RuxUuid out{};
  for (int i = 0; i < 16; ++i) out.bytes[i] = plain[order[i]];
  return out;
}

constexpr RuxUuid kIncoming[] = {
    uuid("EB9520D2-657A-11D5-8861-00C04F48BC53"), uuid("F2AAE3C0-1834-4D07-B83B-1287487083B8"),
    uuid("3C2D4128-6249-48B0-B665-0D865132D905"), uuid("5E312454-174C-4A70-A677-12203D410E45"),
    uuid("02F3F6A4-DCF5-4463-9A52-763876E98D4B"), uuid("C417A083-3C57-48CB-A506-778C2BBF33EE"),
    uuid("CDF8F021-953B-490F-B76A-99ABF994AB48"), uuid("62CBC56B-1C4B-4EF6-B777-E3349E78F4C6"),
    uuid("4B56C75B-165B-4CC9-B2E8-161AF7DA8D95"), uuid("DE2AA302-017D-47F0-8ABE-C5C21E5730C4"),
    uuid("CFC00E65-89C1-4CE5-9983-3E5053AD827C"), uuid("57CCF9E0-4A9E-4B72-BC5A-3A8CB8938883"),
    uuid("7E1C768E-4FB0-4314-99CF-06F0FB90115F"), uuid("D5B7A29C-CE4E-11E8-8444-005056B2EAFC"),
};

class InterfaceRef final : public RuxInterface {
 public:
  explicit InterfaceRef(CompRef* ref) : ref_(ref) { ref_->useCount.fetch_add(1); }

  Status addRef(CallCtx*, uint32_t* count) override {
    uint64_t now = uses_.fetch_add(1) + 1;
    if (count) *count = static_cast<uint32_t>(now);
    return HQ_OK;
  }

  Status release(CallCtx* ctx, uint32_t* count) override {
    uint64_t now = uses_.fetch_sub(1) - 1;
    if (count) *count = static_cast<uint32_t>(now);
    if (now) return HQ_OK;
    hqRuxDropCompRefUse(ctx, ref_);
    delete this;
    return HQ_OK;
  }

 private:
  ~InterfaceRef() = default;
  CompRef* ref_;
  std::atomic<uint64_t> uses_{1};
};

}  // namespace

bool shtcClassHasInterface(const RuxUuid& iid) {
  for (const RuxUuid& each : kIncoming)
    if (each == iid) return true;
  return false;
}

RuxInterface* shtcInterfaceRefNew(CompRef* ref) { return new (std::nothrow) InterfaceRef(ref); }

}  // namespace hq

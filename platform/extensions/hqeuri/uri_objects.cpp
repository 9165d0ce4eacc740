#include "platform/extensions/hqeuri/uri_objects.h"

#include <cstring>
#include <new>

#include "platform/extensions/hqeuri/uri_text.h"

namespace hq::uri {
namespace {

// Both objects hand their results out the same way: checked arguments, then a pool copy.
Status handOut(Status made, const std::u16string& text, MemPool* pool, char16_t** out,
               uint64_t* outBytes) {
  if (made != HQ_OK) return made;
  return poolText(pool, text, out, outBytes);
}

class UriBuilderImpl final : public UriBuilder {
 public:
  void release() override { delete this; }
  Status encode(MemPool* pool, const char16_t* text, uint64_t length, uint32_t encoding,
                const char16_t* reserved, uint32_t reservedCount, char16_t** out,
                uint64_t* outBytes) override {
    if (!pool || !out || !outBytes || (!text && length) || (!reserved && reservedCount) ||
        encoding != HQ_ENCODING_UTF16)
      return HQ_E_INVALID_ARG;
    *out = nullptr;
    *outBytes = 0;
    try {
      std::u16string encoded;
      Status made = percentEncode({text, length}, {reserved, reservedCount}, &encoded);
      return handOut(made, encoded, pool, out, outBytes);
    } catch (const std::bad_alloc&) {
      return HQ_E_NOMEM;
    }
  }
};

class UriObjectImpl final : public UriObject {
 public:
  explicit UriObjectImpl(std::u16string text) : text_(std::move(text)) {}
  void release() override { delete this; }
  Status text(MemPool* pool, uint32_t encoding, char16_t** out, uint64_t* outBytes) override {
    if (!pool || !out || !outBytes || encoding != HQ_ENCODING_UTF16) return HQ_E_INVALID_ARG;
    *out = nullptr;
    *outBytes = 0;
    return handOut(HQ_OK, text_, pool, out, outBytes);
  }

 private:
  std::u16string text_;
};

bool isRuxScheme(std::u16string_view scheme) {
  constexpr std::u16string_view kRux = u"rux://";
  if (scheme.size() != kRux.size()) return false;
  for (size_t i = 0; i < kRux.size(); ++i)
    if ((scheme[i] | 0x20) != kRux[i]) return false;
  return true;
}

}  // namespace

UriBuilder* makeBuilder(std::u16string_view scheme, Status* status) {
  *status = isRuxScheme(scheme) ? HQ_OK : HQ_E_INVALID_ARG;
  if (*status != HQ_OK) return nullptr;
  UriBuilder* builder = new (std::nothrow) UriBuilderImpl();
  if (!builder) *status = HQ_E_NOMEM;
  return builder;
}

UriObject* makeUri(const UriParts& parts, Status* status) {
  try {
    std::u16string text;
    *status = uriJoin(parts, &text);
    if (*status != HQ_OK) return nullptr;
    return new UriObjectImpl(std::move(text));
  } catch (const std::bad_alloc&) {
    *status = HQ_E_NOMEM;
    return nullptr;
  }
}

Status poolText(MemPool* pool, const std::u16string& text, char16_t** out, uint64_t* outBytes) {
  uint64_t bytes = text.size() * sizeof(char16_t);
  auto* block = static_cast<char16_t*>(pool->hqPoolAlloc(bytes + sizeof(char16_t), 0));
  if (!block) return HQ_E_NOMEM;
  if (bytes) std::memcpy(block, text.data(), bytes);
  block[text.size()] = u'\0';
  *out = block;
  *outBytes = bytes;
  return HQ_OK;
}

}  // namespace hq::uri

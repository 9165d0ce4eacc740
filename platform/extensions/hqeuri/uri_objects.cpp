/*
 * Wraps the text functions in objects that callers hold through interfaces. makeUri joins given
 * parts and derives the readable parts from the joined text; readUri splits a text and joins it
 * again, so both end in a UriObjectImpl whose text came from uriJoin. Results that the caller is
 * to own are copied into the caller's pool by poolText, while parts() and param() lend pointers
 * into the object. Failed allocations are turned into HQ_E_NOMEM.
 */
#include "platform/extensions/hqeuri/uri_objects.h"

#include <cstring>
#include <new>

#include "platform/extensions/hqeuri/uri_parse.h"
#include "platform/extensions/hqeuri/uri_text.h"

namespace hq::uri {
namespace {

// Both objects hand their results out the same way: checked arguments, then a pool copy.
Status handOut(Status made, const std::u16string& text, MemPool* pool, char16_t** out,
               uint64_t* outBytes) {
  // A failure returns before the pool is touched; the outputs stay as the caller of handOut
  // cleared them.
  if (made != HQ_OK) return made;
  return poolText(pool, text, out, outBytes);
}

// Holds no state: makeBuilder checks the scheme and does not pass it on.
class UriBuilderImpl final : public UriBuilder {
 public:
  void release() override { delete this; }
  Status encode(MemPool* pool, const char16_t* text, uint64_t length, uint32_t encoding,
                const char16_t* reserved, uint32_t reservedCount, char16_t** out,
                uint64_t* outBytes) override {
    // A null text or reserved list is accepted when its length is 0. A refusal here leaves the
    // outputs untouched, since they may themselves be null.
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

// Nothing changes text_ or read_ after construction, so the pointers lent by parts() and param()
// hold until release() deletes the object.
class UriObjectImpl final : public UriObject {
 public:
  UriObjectImpl(std::u16string text, ReadUri read) : text_(std::move(text)), read_(std::move(read)) {}
  void release() override { delete this; }
  Status text(MemPool* pool, uint32_t encoding, char16_t** out, uint64_t* outBytes) override {
    if (!pool || !out || !outBytes || encoding != HQ_ENCODING_UTF16) return HQ_E_INVALID_ARG;
    *out = nullptr;
    *outBytes = 0;
    // A new block on each successful call, for the caller to free through the same pool.
    return handOut(HQ_OK, text_, pool, out, outBytes);
  }
  void parts(UriParts* out) const override {
    *out = UriParts();
    out->host = read_.host.c_str();
    out->hostLength = read_.host.size();
    out->port = read_.port;
    out->params = read_.params.c_str();
    out->paramsLength = read_.params.size();
  }
  // Counts parameters that do not decode too, so indexes match their order in the text.
  uint32_t paramCount() const override { return uint32_t(read_.paramList.size()); }
  Status param(uint32_t index, UriParam* out) const override {
    if (!out || index >= read_.paramList.size()) return HQ_E_INVALID_ARG;
    const ReadParam& param = read_.paramList[index];
    *out = UriParam();
    // *out has been reset by now, so the caller sees an empty UriParam beside the error.
    if (!param.decodes) return HQ_E_URI_MALFORMED;
    out->name = param.name.c_str();
    out->nameLength = param.name.size();
    out->value = param.value.c_str();
    out->valueLength = param.value.size();
    out->hasValue = param.hasValue;
    return HQ_OK;
  }

 private:
  std::u16string text_;
  ReadUri read_;
};

// A joined URI's parts as the reading would give them: the host as given (without brackets), the
// parameters as written.
ReadUri partsOfJoined(const UriParts& parts, const std::u16string& text) {
  ReadUri read;
  read.host.assign(parts.host, parts.hostLength);
  // Relies on uriJoin having accepted the parts: a leading "[" then has its closing "]", and
  // "[fe80::1:2]" of 11 units gives the 9 between them.
  if (!read.host.empty() && read.host.front() == u'[') read.host = read.host.substr(1, read.host.size() - 2);
  read.port = parts.port;
  // The first "?" is the separator, because one in the host is written as "%3F".
  size_t question = text.find(u'?');
  if (question != std::u16string::npos) read.params = text.substr(question + 1);
  // Split from the written text, where a stray "%" has already become "%25"; the given parameters
  // might not decode.
  read.paramList = splitParams(read.params);
  return read;
}

}  // namespace

// beginsWithRuxScheme also accepts longer texts, so the size is compared to take the bare scheme
// alone.
UriBuilder* makeBuilder(std::u16string_view scheme, Status* status) {
  *status = scheme.size() == kRuxScheme.size() && beginsWithRuxScheme(scheme) ? HQ_OK : HQ_E_INVALID_ARG;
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
    // Has to come before text is moved into the object.
    ReadUri read = partsOfJoined(parts, text);
    return new UriObjectImpl(std::move(text), std::move(read));
  } catch (const std::bad_alloc&) {
    *status = HQ_E_NOMEM;
    return nullptr;
  }
}

UriObject* readUri(std::u16string_view text, uint32_t encoding, Status* status, std::string* why) {
  if (encoding != HQ_ENCODING_UTF16) {
    *status = HQ_E_INVALID_ARG;
    return nullptr;
  }
  try {
    ReadUri read;
    *status = uriSplit(text, &read, why);
    if (*status != HQ_OK) return nullptr;
    // The object's text is the one the parts write, so "RUX://" and %xx read back as the writer's.
    UriParts parts;
    // These pointers borrow from read, so the join must be done before read is moved below. A host
    // with a colon gets its brackets back from uriJoin.
    parts.host = read.host.c_str();
    parts.hostLength = read.host.size();
    parts.port = read.port;
    parts.params = read.params.c_str();
    parts.paramsLength = read.params.size();
    std::u16string joined;
    *status = uriJoin(parts, &joined);
    if (*status != HQ_OK) return nullptr;
    return new UriObjectImpl(std::move(joined), std::move(read));
  } catch (const std::bad_alloc&) {
    *status = HQ_E_NOMEM;
    return nullptr;
  }
}

Status poolText(MemPool* pool, const std::u16string& text, char16_t** out, uint64_t* outBytes) {
  uint64_t bytes = text.size() * sizeof(char16_t);
  // One unit more than the text, for the NUL; an empty text still gets a block of its own.
  auto* block = static_cast<char16_t*>(pool->hqPoolAlloc(bytes + sizeof(char16_t), 0));
  if (!block) return HQ_E_NOMEM;
  if (bytes) std::memcpy(block, text.data(), bytes);
  block[text.size()] = u'\0';
  *out = block;
  *outBytes = bytes;
  return HQ_OK;
}

}  // namespace hq::uri

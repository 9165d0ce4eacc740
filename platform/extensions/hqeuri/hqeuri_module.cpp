// Entry of libhqeuri.so: the URI builder and URI objects.
#include <new>
#include <string>

#include "hq/hqeuri.h"
#include "platform/extensions/hqeuri/uri_objects.h"
#include "runtime/frame/extension_object.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// A maker that answers null tells its caller why through the sink.
template <class Object>
Object* posted(Object* made, Status status, StatusSink* sink) {
  // Posts nothing on success, so status matters only when made is null.
  if (!made && sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
  return made;
}

// Checks the raw pointers, leaves the work to the uri functions and reports a failure through the
// sink.
class HqUriImpl final : public ExtensionObject<HqUriImpl, HqUri> {
 public:
  UriBuilder* builderCreate(const char16_t* scheme, uint64_t length, StatusSink* sink) override {
    // This value stands when scheme is null, because makeBuilder is not called then.
    Status status = HQ_E_INVALID_ARG;
    UriBuilder* builder = scheme ? uri::makeBuilder({scheme, length}, &status) : nullptr;
    return posted(builder, status, sink);
  }
  UriObject* uriCreate(const UriParts& parts, StatusSink* sink) override {
    Status status = HQ_OK;
    return posted(uri::makeUri(parts, &status), status, sink);
  }
  UriObject* uriParse(const char16_t* text, uint64_t length, uint32_t encoding, StatusSink* sink) override {
    Status status = HQ_E_INVALID_ARG;
    std::string why;
    // A null text is accepted only with length 0 and is then read as an empty text; null with any
    // other length stays HQ_E_INVALID_ARG.
    UriObject* uri = text || !length ? uri::readUri({text, length}, encoding, &status, &why) : nullptr;
    // Only a malformed URI has its reason added to the message. It returns here so that posted
    // does not report the same failure twice.
    if (!uri && sink && status == HQ_E_URI_MALFORMED) {
      hqSinkPostMsg(sink, HQ_SEV_ERROR, status, why.c_str());
      return nullptr;
    }
    return posted(uri, status, sink);
  }
};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqeuri(hq::ExtContext*) {
  return new (std::nothrow) hq::HqUriImpl();
}

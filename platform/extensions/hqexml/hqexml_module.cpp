// Entry of libhqexml.so: the XML parse.
#include <new>
#include <string>

#include "hq/hqexml.h"
#include "platform/extensions/hqexml/xml_tree.h"
#include "runtime/frame/extension_object.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// Adapts xml::parseXmlTree to the extension interface: the tree or null goes back to the caller,
// and the status travels only through the sink.
class HqXmlImpl final : public ExtensionObject<HqXmlImpl, HqXml> {
 public:
  XmlDocument* parse(const char16_t* text, uint64_t bytes, StatusSink* sink) override {
    XmlDocument* doc = nullptr;
    std::string why;
    Status status = xml::parseXmlTree(text, bytes, &doc, &why);
    // Without a sink a refusal shows only as the null return.
    if (status != HQ_OK && sink) post(sink, status, bytes, why);
    return doc;
  }

 private:
  // The arguments differ by status in number and type, hence the braces that fix their widths: two
  // 64-bit byte counts for a text too large, the 32-bit bound for one too deep, the reason for a
  // malformed one.
  static void post(StatusSink* sink, Status status, uint64_t bytes, const std::string& why) {
    if (status == HQ_E_XML_TOO_LARGE)
      hqSinkPostMsg(sink, HQ_SEV_ERROR, status, uint64_t{bytes}, uint64_t{HQ_XML_MAX_BYTES});
    else if (status == HQ_E_XML_TOO_DEEP)
      hqSinkPostMsg(sink, HQ_SEV_ERROR, status, uint32_t{HQ_XML_MAX_DEPTH});
    else if (status == HQ_E_XML_MALFORMED)
      hqSinkPostMsg(sink, HQ_SEV_ERROR, status, why.c_str());
    else
      hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
  }
};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqexml(hq::ExtContext*) {
  return new (std::nothrow) hq::HqXmlImpl();
}

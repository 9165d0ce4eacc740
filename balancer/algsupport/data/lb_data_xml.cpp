/*
 * Turns the text of one named element in a peer message into a typed value from the processor's
 * pool. The message is parsed into a document, the Data element is found at the root or directly
 * below it, and the named element is looked up among its direct children. The element's text is
 * then converted by kind while the document still exists. A value that could not be filled is
 * freed before returning, so the caller gets either a complete value or null.
 */
#include "balancer/algsupport/data/lb_data_xml.h"

#include <cstring>

#include "hq/hqexml.h"
#include "hq/kernel.h"
#include "hq/nls.h"
#include "runtime/frame/module_frame.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Looks at direct children only and stops at the first match, so a repeated element is read from
// its first occurrence.
const XmlNode* firstChildNamed(const XmlNode* parent, const char16_t* name, uint32_t length) {
  for (const XmlNode* child = parent->firstChild; child; child = child->nextSibling)
    if (lbXmlElementNamed(child, name, length)) return child;
  return nullptr;
}

// The Data element of a peer message, or the message itself when it is a Data element.
const XmlNode* dataOf(const XmlNode* root) {
  return lbXmlElementNamed(root, u"Data", 4) ? root : firstChildNamed(root, u"Data", 4);
}

bool isTrue(const char16_t* text, uint32_t length) {
  if (length == 1 && text[0] == u'1') return true;
  return hqStrEqualNoCase16(text, length, u"TRUE", 4) || hqStrEqualNoCase16(text, length, u"ON", 2);
}

// The locale's parsers stay with it: released when the reading ends.
class EnglishLocale {
 public:
  EnglishLocale() {
    NlsService* nls = hqKernel->nlsService();
    locale_ = nls ? nls->hqNlsLocale(u"en_US", 5) : nullptr;
  }
  ~EnglishLocale() {
    if (locale_) locale_->release();
  }
  EnglishLocale(const EnglishLocale&) = delete;
  EnglishLocale& operator=(const EnglishLocale&) = delete;
  Locale* get() const { return locale_; }

 private:
  Locale* locale_ = nullptr;
};

Status readValue(LbProcessor* processor, const XmlNode* element, uint32_t kind, TypedValue* value) {
  const char16_t* text = element->text;
  const uint32_t length = element->textLength;
  value->kind = kind;
  switch (kind) {
    case HQ_TV_INTEGER:
    case HQ_TV_LONG:
    case HQ_TV_SHORT:
    case HQ_TV_DOUBLE: {
      // Numbers are read with a fixed locale, so "2.5" means the same whatever locale the process
      // runs in.
      EnglishLocale locale;
      if (!locale.get()) return HQ_E_LOCALE_NOT_FOUND;
      if (kind == HQ_TV_DOUBLE) return locale.get()->parseFloat(text, length, &value->value.f64, nullptr);
      int64_t wide = 0;
      Status status = locale.get()->parseInteger(text, length, 0, &wide, nullptr);
      if (status != HQ_OK) return status;
      // The cast keeps the low 16 bits: 65535 is 0xFFFF and reads back as -1. The 32-bit kinds
      // below are cut the same way, so 4294967295 gives -1.
      if (kind == HQ_TV_SHORT) value->value.i16 = static_cast<int16_t>(static_cast<uint16_t>(wide));
      else value->value.i32 = static_cast<int32_t>(static_cast<uint32_t>(wide));
      return HQ_OK;
    }
    case HQ_TV_STRING: {
      // The length is widened before the one is added, so the largest 32-bit length cannot wrap to
      // zero and yield a tiny block.
      auto* copy = static_cast<char16_t*>(processor->pool->hqPoolAlloc((uint64_t(length) + 1) * sizeof(char16_t), 0));
      if (!copy) return HQ_E_NOMEM;
      std::memcpy(copy, text, length * sizeof(char16_t));
      copy[length] = u'\0';
      value->text = copy;
      value->textLength = length;
      return HQ_OK;
    }
    case HQ_TV_BOOLEAN:
      value->value.boolean = isTrue(text, length) ? 1 : 0;
      return HQ_OK;
    case HQ_TV_FLOAT:
    case HQ_TV_RAW:
    case HQ_TV_DICTIONARY:
    case HQ_TV_UUID:
      return HQ_E_NOT_SUPPORTED;
    default:
      return HQ_OK;
  }
}

}  // namespace

bool lbXmlElementNamed(const XmlNode* node, const char16_t* name, uint64_t length) {
  return node->type == HQ_XML_ELEMENT_NODE && hqStrEqualNoCase16(node->name, node->nameLength, name, length);
}

Status lbalgParseDataXml(LbProcessor* processor, const RuxString* message, const char16_t* name,
                         uint32_t nameLength, uint32_t kind, TypedValue** out) {
  *out = nullptr;
  if (!message || !processor->xml) return HQ_E_INVALID_ARG;
  XmlDocument* document = processor->xml->parse(message->text(), message->byteCount, processor->statusSink);
  // The status is HQ_OK although *out stays null, so a caller must test the pointer as well as the
  // status.
  if (!document) return HQ_OK;
  const XmlNode* data = dataOf(document->root());
  const XmlNode* element = data ? firstChildNamed(data, name, nameLength) : nullptr;
  Status status = element && element->text ? HQ_OK : HQ_E_INVALID_ARG;
  TypedValue* value = nullptr;
  if (status == HQ_OK) {
    // Zeroed because lbalgFreeDataValue looks at the text pointer: when the string copy fails, the
    // kind is already String and the text must still be null.
    value = static_cast<TypedValue*>(processor->pool->hqPoolAlloc(sizeof(TypedValue), HQ_POOL_ZERO));
    if (!value) status = HQ_E_NOMEM;
  }
  if (status == HQ_OK) status = readValue(processor, element, kind, value);
  // Comes after readValue, which takes its text from the document's nodes; a String value has its
  // own copy by now.
  document->destroy();
  if (status != HQ_OK) {
    lbalgFreeDataValue(processor, value);
    return status;
  }
  *out = value;
  return HQ_OK;
}

void lbalgFreeDataValue(LbProcessor* processor, TypedValue* value) {
  if (!value) return;
  if (value->kind == HQ_TV_STRING && value->text) processor->pool->hqPoolFree(const_cast<char16_t*>(value->text));
  processor->pool->hqPoolFree(value);
}

}  // namespace hq

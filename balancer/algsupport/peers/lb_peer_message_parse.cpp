// Reading a received peer message into a PeerMessage record, and its destroy. The XML extension
// refuses a document type declaration and bounds the text's size and the elements' depth; this
// reader takes the header elements by name in any case, the later of two equal ones winning, and
// leaves unknown elements alone, so the receiver decides what a missing field means.
#include <cstring>

#include "balancer/algsupport/data/lb_data_xml.h"
#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/model/records/lb_construction.h"
#include "hq/hqexml.h"
#include "hq/rux.h"
#include "runtime/guid/guid_text.h"
#include "runtime/rux/session_bind.h"
#include "runtime/textutil/text_number.h"

namespace hq {
namespace {

bool isHexDigit(char16_t unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F') || (unit >= u'a' && unit <= u'f');
}

// FailedTO: hexadecimal digits up to the first other unit.
uint64_t hexValue(const char16_t* text, uint32_t length) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < length && isHexDigit(text[i]); ++i) {
    const char16_t unit = text[i];
    const uint64_t digit = unit <= u'9' ? unit - u'0' : (unit | 0x20) - u'a' + 10;
    value = (value << 4) | digit;
  }
  return value;
}

// A UUID element's text is read as 36 units; fewer make the message invalid.
bool hasUuidText(const XmlNode* element) { return element->text && element->textLength >= kGuidTextLength; }

// Frees what the record holds and the record, through a bound context of its pool.
void release(CallCtx* ctx, PeerMessage* message) {
  MemPool* pool = message->processor->pool;
  lbRuxStringFree(ctx, &message->peerId);
  lbRuxStringFree(ctx, &message->clusterId);
  lbRuxStringFree(ctx, &message->serverId);
  lbRuxStringFree(ctx, &message->connId);
  if (message->instance) pool->hqPoolFree(message->instance);
  if (message->uuidText) pool->hqPoolFree(message->uuidText);
  lbPoolDelete(pool, message);
}

// A header field: a copy of the element's text, replacing an earlier one.
Status setText(CallCtx* ctx, const XmlNode* element, RuxString** field) {
  RuxString* copy = nullptr;
  if (Status status = lbRuxStringCopy(ctx, element->text, element->textLength, &copy)) return status;
  lbRuxStringFree(ctx, field);
  *field = copy;
  return HQ_OK;
}

// INITINFO's Data: the elements of the instance state, in any order.
Status readInstance(MemPool* pool, const XmlNode* data, PeerMessage* message) {
  auto* instance = lbPoolNew<PeerInstanceState>(pool);
  if (!instance) return HQ_E_NOMEM;
  message->instance = instance;
  message->dataKind = LB_DATA_INSTANCE;
  for (const XmlNode* child = data->firstChild; child; child = child->nextSibling) {
    if (child->type != HQ_XML_ELEMENT_NODE || !child->text) continue;
    if (lbXmlElementNamed(child, u"CurrConnections", 15)) {
      instance->currentClients = static_cast<int32_t>(hqStrToInt16(child->text));
    } else if (lbXmlElementNamed(child, u"PendConnections", 15)) {
      instance->pendingClients = static_cast<int32_t>(hqStrToInt16(child->text));
    } else if (lbXmlElementNamed(child, u"State", 5)) {
      instance->state = static_cast<uint32_t>(hqStrToInt16(child->text));
    } else if (lbXmlElementNamed(child, u"TotalConnections", 16)) {
      instance->totalClients = static_cast<int32_t>(hqStrToInt16(child->text));
    } else if (lbXmlElementNamed(child, u"FailedTO", 8)) {
      instance->retryAt = hexValue(child->text, child->textLength);
    } else if (lbXmlElementNamed(child, u"UUID", 4)) {
      Guid uuid;
      if (!hasUuidText(child) || hqGuidFromText16(child->text, &uuid) != HQ_OK) return LB_E_PEER_MESSAGE_INVALID;
      std::memcpy(instance->uuid, &uuid, sizeof uuid);
    }
  }
  return HQ_OK;
}

// The Data element, by its first child: a number, a process's UUID, or an instance state (the
// other Data elements, NewParent, OldHost, Status and the algorithms', are read by name with
// lbalgParseDataXml).
Status readData(MemPool* pool, const XmlNode* data, PeerMessage* message) {
  const XmlNode* first = data->firstChild;
  if (!first) return HQ_OK;
  if (first->type == HQ_XML_TEXT_NODE) {
    message->number = static_cast<uint32_t>(hqStrToInt16(first->text));
    message->dataKind = LB_DATA_NUMBER;
    return HQ_OK;
  }
  if (!lbXmlElementNamed(first, u"UUID", 4)) return readInstance(pool, data, message);
  if (!hasUuidText(first)) return LB_E_PEER_MESSAGE_INVALID;
  auto* uuidText = static_cast<char16_t*>(pool->hqPoolAlloc(kGuidTextLength * sizeof(char16_t), 0));
  if (!uuidText) return HQ_E_NOMEM;
  std::memcpy(uuidText, first->text, kGuidTextLength * sizeof(char16_t));
  if (message->uuidText) pool->hqPoolFree(message->uuidText);
  message->uuidText = uuidText;
  return HQ_OK;
}

Status readRoot(CallCtx* ctx, MemPool* pool, const XmlNode* root, PeerMessage* message) {
  for (const XmlNode* child = root->firstChild; child; child = child->nextSibling) {
    if (child->type != HQ_XML_ELEMENT_NODE) continue;
    Status status = HQ_OK;
    if (lbXmlElementNamed(child, u"Data", 4)) {
      // A second Data replaces the first.
      if (message->instance) pool->hqPoolFree(message->instance);
      message->instance = nullptr;
      message->number = 0;
      message->dataKind = LB_DATA_NONE_OR_UUID;
      status = readData(pool, child, message);
    } else if (!child->text) {
      continue;
    } else if (lbXmlElementNamed(child, u"ClusterID", 9)) {
      status = setText(ctx, child, &message->clusterId);
    } else if (lbXmlElementNamed(child, u"ConnID", 6)) {
      status = setText(ctx, child, &message->connId);
    } else if (lbXmlElementNamed(child, u"ServerID", 8)) {
      status = setText(ctx, child, &message->serverId);
    } else if (lbXmlElementNamed(child, u"HatcherID", 9) || lbXmlElementNamed(child, u"PeerID", 6)) {
      status = setText(ctx, child, &message->peerId);
    } else if (lbXmlElementNamed(child, u"Opcode", 6)) {
      message->opcode = static_cast<uint32_t>(hqStrToInt16(child->text));
    }
    if (status != HQ_OK) return status;
  }
  return HQ_OK;
}

// The parsed tree, destroyed when this goes.
class ParsedDocument {
 public:
  explicit ParsedDocument(XmlDocument* document) : document_(document) {}
  ~ParsedDocument() {
    if (document_) document_->destroy();
  }
  ParsedDocument(const ParsedDocument&) = delete;
  ParsedDocument& operator=(const ParsedDocument&) = delete;
  const XmlDocument* get() const { return document_; }

 private:
  XmlDocument* document_;
};

}  // namespace

Status lbalgParsePeerMessage(LbProcessor* processor, const RuxString* text, PeerMessage** out) {
  *out = nullptr;
  if (!text || !processor->xml) return HQ_E_INVALID_ARG;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  ParsedDocument document(processor->xml->parse(text->text(), text->byteCount, processor->statusSink));
  if (!document.get()) return LB_E_PEER_MESSAGE_INVALID;
  auto* message = lbPoolNew<PeerMessage>(processor->pool);
  if (!message) return HQ_E_NOMEM;
  message->processor = processor;
  if (Status status = readRoot(bound.get(), processor->pool, document.get()->root(), message)) {
    release(bound.get(), message);
    return status;
  }
  *out = message;
  return HQ_OK;
}

void lbalgPeerMessageDestroy(PeerMessage* message) {
  if (!message) return;
  RuxFactoryCell cell{message->processor->sessionFactory, message->processor->pool};
  BoundCallCtx bound(&cell);
  // Without a context the strings cannot be freed; the record is left rather than half freed.
  if (bound.status() != HQ_OK) return;
  release(bound.get(), message);
}

}  // namespace hq

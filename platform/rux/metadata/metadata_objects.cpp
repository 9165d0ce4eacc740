/*
 * Turns the metadata server's answers into items and values that a caller can hold and must
 * release. An object read is one call whose text becomes a shared ObjectRead; the item handed out
 * points into it, and association and attribute then answer from that read without asking the
 * server again. Updates run as beginUpdate, setAttribute with the number it gave, then endUpdate,
 * each a call of its own. Two statuses are checked each time: that of the call, then that of the
 * method the server ran.
 */
#include "platform/rux/metadata/metadata_objects.h"

#include <new>

#include "hq/log_level.h"
#include "platform/rux/metadata/metadata_log.h"
#include "platform/rux/metadata/object_read.h"
#include "runtime/frame/log.h"

namespace hq::rux {
namespace {

// An object or association item handed out: it keeps the read it points into.
struct ServiceItem : RuxMetadataItem {
  // Shared because `object` points inside the read: an item from an association stays usable after
  // the item it was listed by is released.
  std::shared_ptr<const ObjectRead> read;
  const ReadObject* object = nullptr;
};

// The text handed out points into `copy`, so a value does not depend on the item it came from.
struct ServiceValue : RuxMetadataValue {
  std::u16string copy;
};

ServiceItem* newItem(const std::shared_ptr<const ObjectRead>& read, const ReadObject* object) {
  auto* item = new (std::nothrow) ServiceItem;
  if (!item) return nullptr;
  item->read = read;
  item->object = object;
  return item;
}

// The object read's text, read: HQ_E_METADATA_NOT_FOUND when the server holds no such object.
Status readAnswer(const transport::ProxyResult& result, std::shared_ptr<ObjectRead>* read) {
  // The method's own status comes first: a refused read has no text worth parsing, and its status
  // is passed on without a log entry.
  if (result.status != HQ_OK) return result.status;
  const auto* text = result.outputs.size() == 1
                         ? std::get_if<std::optional<std::u16string>>(&result.outputs[0].value.data)
                         : nullptr;
  std::string why = "it holds no text";
  auto parsed = std::make_shared<ObjectRead>();
  // `why` keeps its first wording when there is no text at all; otherwise the parser replaces it
  // with its own reason.
  Status status = text && *text ? readObjectAnswer(**text, parsed.get(), &why) : HQ_E_METADATA_ANSWER;
  if (status != HQ_OK) {
    HQ_LOG_MSG(metadataLogger(), LOG_ERROR, HQ_E_METADATA_ANSWER, why.c_str());
    return status;
  }
  *read = std::move(parsed);
  return HQ_OK;
}

// The one output of a call as the type it is expected to be, or null.
template <class T>
const T* onlyOutput(const transport::ProxyResult& result) {
  // get_if gives null for another type, so a wrong count and a wrong type both end as null.
  // Callers that expect an optional must still test whether it holds a text.
  return result.outputs.size() == 1 ? std::get_if<T>(&result.outputs[0].value.data) : nullptr;
}

}  // namespace

Status MetadataObjectService::begin(CallCtx*) { return HQ_OK; }

void MetadataObjectService::end(CallCtx*) {}

Status MetadataObjectService::getObject(CallCtx*, const char16_t* type, uint32_t typeLength,
                                        const char16_t* id, uint32_t idLength, RuxMetadataItem** out) {
  // A null text is accepted with length 0 only; the same check guards the other methods.
  if (!out || (typeLength && !type) || (idLength && !id)) return HQ_E_INVALID_ARG;
  *out = nullptr;
  std::vector<wire::WireData> inputs{std::optional(repository_), std::optional(std::u16string(type, typeLength)),
                                     std::optional(std::u16string(id, idLength))};
  transport::ProxyResult result;
  if (Status status = link_->call("GetObject", std::move(inputs), &result); status != HQ_OK) return status;
  std::shared_ptr<ObjectRead> read;
  if (Status status = readAnswer(result, &read); status != HQ_OK) return status;
  // The front exists, since the parser refuses an answer without objects, and it is the object
  // asked for: later entries are its associations' objects or stubs.
  ServiceItem* item = newItem(read, &read->objects.front());
  if (!item) return HQ_E_NOMEM;
  *out = item;
  return HQ_OK;
}

Status MetadataObjectService::association(CallCtx* ctx, RuxMetadataItem* object, const char16_t* name,
                                          uint32_t nameLength, RuxMetadataItem** first) {
  if (!object || !first || (nameLength && !name)) return HQ_E_INVALID_ARG;
  *first = nullptr;
  auto* owner = static_cast<ServiceItem*>(object);
  const auto* listed = owner->object->association({name, nameLength});
  // An association that was not in the answer is an empty list, HQ_OK with *first null, unlike a
  // missing attribute, which is an error.
  if (!listed) return HQ_OK;
  // `link` is the place where the next item goes, so the list keeps the answer's order without a
  // special case for the head: with items A and B, A goes into *first and B into A's next.
  RuxMetadataItem** link = first;
  for (const ReadObject* each : *listed) {
    ServiceItem* item = newItem(owner->read, each);
    if (!item) {
      // The items linked so far are released here, since the caller gets no list to release on
      // failure.
      releaseObject(ctx, *first);
      *first = nullptr;
      return HQ_E_NOMEM;
    }
    *link = item;
    link = &item->next;
  }
  return HQ_OK;
}

Status MetadataObjectService::attribute(CallCtx*, RuxMetadataItem* item, const char16_t* name,
                                        uint32_t nameLength, RuxMetadataValue** out) {
  if (!item || !out || (nameLength && !name)) return HQ_E_INVALID_ARG;
  *out = nullptr;
  const std::u16string* text = static_cast<ServiceItem*>(item)->object->attribute({name, nameLength});
  if (!text) return HQ_E_METADATA_NOT_FOUND;
  auto* value = new (std::nothrow) ServiceValue;
  if (!value) return HQ_E_NOMEM;
  value->copy = *text;
  // Taken only after the copy is in its final place: a short string may keep its text inside the
  // object itself.
  value->text = value->copy.data();
  value->length = static_cast<uint32_t>(value->copy.size());
  *out = value;
  return HQ_OK;
}

Status MetadataObjectService::findObject(CallCtx* ctx, const char16_t* type, uint32_t typeLength,
                                         const char16_t* name, uint32_t nameLength,
                                         RuxMetadataItem** out) {
  if (!out || (typeLength && !type) || (nameLength && !name)) return HQ_E_INVALID_ARG;
  *out = nullptr;
  std::vector<wire::WireData> inputs{std::optional(repository_), std::optional(std::u16string(type, typeLength)),
                                     std::optional(std::u16string(name, nameLength))};
  transport::ProxyResult result;
  if (Status status = link_->call("FindObject", std::move(inputs), &result); status != HQ_OK) return status;
  if (result.status != HQ_OK) return result.status;
  const auto* id = onlyOutput<std::optional<std::u16string>>(result);
  if (!id || !*id) return HQ_E_METADATA_ANSWER;
  // The name gave only an id, so the object costs a second call. The id's text lives in `result`,
  // which outlasts that call.
  return getObject(ctx, type, typeLength, (*id)->data(), static_cast<uint32_t>((*id)->size()), out);
}

Status MetadataObjectService::beginUpdate(CallCtx*, int32_t* update) {
  if (!update) return HQ_E_INVALID_ARG;
  transport::ProxyResult result;
  if (Status status = link_->call("BeginUpdate", {std::optional(repository_)}, &result); status != HQ_OK)
    return status;
  if (result.status != HQ_OK) return result.status;
  // The handle is a plain int32_t, not an optional as the texts are, so any other type is a
  // malformed answer.
  const auto* handle = onlyOutput<int32_t>(result);
  if (!handle) return HQ_E_METADATA_ANSWER;
  *update = *handle;
  return HQ_OK;
}

Status MetadataObjectService::setAttribute(CallCtx*, int32_t update, RuxMetadataItem* item,
                                           const char16_t* name, uint32_t nameLength,
                                           const char16_t* value, uint32_t valueLength) {
  if (!item || (nameLength && !name) || (valueLength && !value)) return HQ_E_INVALID_ARG;
  const ReadObject* object = static_cast<ServiceItem*>(item)->object;
  // The server is told the object by type and Id. An item without an Id, as an in-place one may
  // be, is refused before any call. The item's read stays as it was, so attribute() on it still
  // gives the old text after an update.
  const std::u16string* id = object->attribute(u"Id");
  if (!id) return HQ_E_INVALID_ARG;
  std::vector<wire::WireData> inputs{update, std::optional(object->type), std::optional(*id),
                                     std::optional(std::u16string(name, nameLength)),
                                     std::optional(std::u16string(value, valueLength))};
  transport::ProxyResult result;
  if (Status status = link_->call("SetAttribute", std::move(inputs), &result); status != HQ_OK) return status;
  return result.status;
}

Status MetadataObjectService::endUpdate(CallCtx*, int32_t update, bool commit) {
  transport::ProxyResult result;
  if (Status status = link_->call("EndUpdate", {update, int32_t(commit ? 1 : 0)}, &result); status != HQ_OK)
    return status;
  return result.status;
}

void MetadataObjectService::releaseValue(CallCtx*, RuxMetadataValue* value) {
  delete static_cast<ServiceValue*>(value);
}

void MetadataObjectService::releaseObject(CallCtx*, RuxMetadataItem* objectOrList) {
  while (objectOrList) {
    // Read before the delete, which frees the item holding it. Everything after the given item
    // goes too, so the middle of a list must not be released on its own; null does nothing.
    RuxMetadataItem* next = objectOrList->next;
    delete static_cast<ServiceItem*>(objectOrList);
    objectOrList = next;
  }
}

}  // namespace hq::rux

// A metadata server for tests: the metadata interface a call context hands out and the object
// service of its session, answering from a script and recording every query exactly as it
// arrived. RecordingMetadataContexts binds contexts that reach it (a session factory), or makes
// a context the runtime bound reach it (attach).
#pragma once

#include <atomic>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "hq/rux.h"
#include "runtime/frame/module_frame.h"

namespace hq::testing {

class RecordingMetadata final : public RuxMetadataInterface, public RuxMetadataObjects {
 public:
  // What one query gets: the call's status, the server's error count and the answer text (sent
  // only with HQ_OK and count 0).
  struct Reply {
    Status status = HQ_OK;
    int32_t returnCode = 0;
    std::u16string answer = u"<Objects/>";
  };
  // A query as it arrived.
  struct Query {
    std::u16string repository;
    std::u16string type;
    std::u16string nameSpace;
    std::u16string options;
    uint32_t flags = 0;
  };
  // An object the object service reads: attributes ("Id" is answered from `id`) and
  // associations listing other objects by id.
  struct Object {
    std::u16string type;
    std::u16string id;
    std::map<std::u16string, std::u16string> attributes;
    std::map<std::u16string, std::vector<std::u16string>> associations;
  };

  // Replies in order; once they are used up every query gets `fallback`.
  void reply(Reply next) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(next));
  }
  void addObject(Object object) {
    std::lock_guard lock(mutex_);
    objects_.push_back(std::move(object));
  }
  std::vector<Query> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }
  std::vector<std::u16string> options() const {
    std::vector<std::u16string> out;
    for (const Query& query : queries()) out.push_back(query.options);
    return out;
  }

  // The metadata interface.
  Status addRef(CallCtx*, uint32_t* count) override {
    int now = ++uses;
    if (count) *count = static_cast<uint32_t>(now);
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t) override {
    --uses;
    return HQ_OK;
  }
  Status getMetadataObjects(CallCtx* ctx, const RuxString* repository, const RuxString* type,
                            RuxString** answer, const RuxString* nameSpace, uint32_t flags,
                            const RuxString* options, int32_t* returnCode) override {
    *answer = nullptr;
    *returnCode = 0;
    Reply next = record({text(repository), text(type), text(nameSpace), text(options), flags});
    if (next.status != HQ_OK) return next.status;
    *returnCode = next.returnCode;
    if (next.returnCode != 0) return HQ_OK;
    return newText(ctx, next.answer, answer);
  }

  // A one-time login: the user asked for is recorded; the login is that user with the password
  // "otp-" + user, unless oneTimeStatus is set.
  Status oneTimeCredential(CallCtx* ctx, const RuxString* user, RuxString** loginUser,
                           RuxString** password) override {
    *loginUser = *password = nullptr;
    std::u16string asked = text(user);
    {
      std::lock_guard lock(mutex_);
      oneTimeUsers_.push_back(asked);
    }
    if (oneTimeStatus != HQ_OK) return oneTimeStatus;
    Status status = newText(ctx, asked, loginUser);
    if (status == HQ_OK) status = newText(ctx, u"otp-" + asked, password);
    return status;
  }
  std::vector<std::u16string> oneTimeUsers() const {
    std::lock_guard lock(mutex_);
    return oneTimeUsers_;
  }

  // The object service.
  Status begin(CallCtx*) override {
    ++begins;
    return beginStatus;
  }
  Status getObject(CallCtx*, const char16_t* type, uint32_t typeLength, const char16_t* id,
                   uint32_t idLength, RuxMetadataItem** out) override {
    *out = nullptr;
    if (getObjectStatus != HQ_OK) return getObjectStatus;
    std::lock_guard lock(mutex_);
    const Object* object = find(std::u16string_view(id, idLength));
    if (!object || object->type != std::u16string_view(type, typeLength))
      return HQ_E_METADATA_NOT_FOUND;
    *out = newItem(object);
    return HQ_OK;
  }
  Status association(CallCtx*, RuxMetadataItem* object, const char16_t* name, uint32_t nameLength,
                     RuxMetadataItem** first) override {
    *first = nullptr;
    if (associationStatus != HQ_OK) return associationStatus;
    std::lock_guard lock(mutex_);
    const Object* of = static_cast<Item*>(object)->object;
    auto listed = of->associations.find(std::u16string(name, nameLength));
    if (listed == of->associations.end()) return HQ_OK;
    RuxMetadataItem** link = first;
    for (const std::u16string& id : listed->second) {
      if (const Object* member = find(id)) {
        *link = newItem(member);
        link = &(*link)->next;
      }
    }
    return HQ_OK;
  }
  Status attribute(CallCtx*, RuxMetadataItem* item, const char16_t* name, uint32_t nameLength,
                   RuxMetadataValue** out) override {
    *out = nullptr;
    std::u16string_view wanted(name, nameLength);
    const Object* object = static_cast<Item*>(item)->object;
    if (wanted == u"Id") return newValue(object->id, out);
    auto found = object->attributes.find(std::u16string(wanted));
    if (found == object->attributes.end()) return HQ_E_METADATA_NOT_FOUND;
    return newValue(found->second, out);
  }
  void releaseValue(CallCtx*, RuxMetadataValue* value) override {
    --valuesHeld;
    delete static_cast<Value*>(value);
  }
  void releaseObject(CallCtx*, RuxMetadataItem* objectOrList) override {
    while (objectOrList) {
      RuxMetadataItem* next = objectOrList->next;
      --itemsHeld;
      delete static_cast<Item*>(objectOrList);
      objectOrList = next;
    }
  }
  void end(CallCtx*) override { ++ends; }

  // The update service: finds by Name, records each set and each end.
  Status findObject(CallCtx*, const char16_t* type, uint32_t typeLength, const char16_t* name,
                    uint32_t nameLength, RuxMetadataItem** out) override {
    *out = nullptr;
    std::lock_guard lock(mutex_);
    for (const Object& object : objects_) {
      auto named = object.attributes.find(u"Name");
      if (object.type == std::u16string_view(type, typeLength) && named != object.attributes.end() &&
          named->second == std::u16string_view(name, nameLength)) {
        *out = newItem(&object);
        return HQ_OK;
      }
    }
    return HQ_E_METADATA_NOT_FOUND;
  }
  Status beginUpdate(CallCtx*, int32_t* update) override {
    *update = 7;
    ++updatesBegun;
    return beginUpdateStatus;
  }
  Status setAttribute(CallCtx*, int32_t update, RuxMetadataItem* item, const char16_t* name,
                      uint32_t nameLength, const char16_t* value, uint32_t valueLength) override {
    std::lock_guard lock(mutex_);
    const Object* object = static_cast<Item*>(item)->object;
    sets_.push_back({update, object->id, std::u16string(name, nameLength), std::u16string(value, valueLength)});
    return setAttributeStatus;
  }
  Status endUpdate(CallCtx*, int32_t update, bool commit) override {
    std::lock_guard lock(mutex_);
    updateEnds_.push_back({update, commit});
    return HQ_OK;
  }
  struct Set {
    int32_t update;
    std::u16string id, name, value;
    bool operator==(const Set&) const = default;
  };
  std::vector<Set> sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
  }
  std::vector<std::pair<int32_t, bool>> updateEnds() const {
    std::lock_guard lock(mutex_);
    return updateEnds_;
  }

  // Reply used once the script is used up.
  Reply fallback;
  // What the contexts' metadata interface answers (slot 29).
  Status interfaceStatus = HQ_OK;
  // What oneTimeCredential answers instead of making a login.
  Status oneTimeStatus = HQ_OK;
  // Statuses the object service answers instead of reading.
  Status beginStatus = HQ_OK;
  Status getObjectStatus = HQ_OK;
  Status associationStatus = HQ_OK;
  Status beginUpdateStatus = HQ_OK;
  Status setAttributeStatus = HQ_OK;
  std::atomic<int> updatesBegun{0};
  // Uses of the interface handed out and not given back; items and values held by callers.
  std::atomic<int> uses{0};
  std::atomic<int> itemsHeld{0};
  std::atomic<int> valuesHeld{0};
  std::atomic<int> begins{0};
  std::atomic<int> ends{0};

 private:
  struct Item : RuxMetadataItem {
    const Object* object = nullptr;
  };
  struct Value : RuxMetadataValue {
    std::u16string held;
  };

  static Status newText(CallCtx* ctx, const std::u16string& value, RuxString** out) {
    if (Status status = ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(value.size()), out))
      return status;
    std::copy(value.begin(), value.end(), (*out)->text());
    return HQ_OK;
  }
  static std::u16string text(const RuxString* string) {
    return string ? std::u16string(string->text(), string->units()) : std::u16string();
  }
  Reply record(Query query) {
    std::lock_guard lock(mutex_);
    queries_.push_back(std::move(query));
    if (script_.empty()) return fallback;
    Reply next = std::move(script_.front());
    script_.pop_front();
    return next;
  }
  const Object* find(std::u16string_view id) const {
    for (const Object& object : objects_)
      if (object.id == id) return &object;
    return nullptr;
  }
  RuxMetadataItem* newItem(const Object* object) {
    auto* item = new Item;
    item->object = object;
    ++itemsHeld;
    return item;
  }
  Status newValue(const std::u16string& text, RuxMetadataValue** out) {
    auto* value = new Value;
    value->held = text;
    value->text = value->held.data();
    value->length = static_cast<uint32_t>(value->held.size());
    ++valuesHeld;
    *out = value;
    return HQ_OK;
  }

  mutable std::mutex mutex_;
  std::deque<Reply> script_;
  std::vector<Query> queries_;
  std::vector<std::u16string> oneTimeUsers_;
  std::deque<Object> objects_;  // a deque: items point into it while objects are added
  std::vector<Set> sets_;
  std::vector<std::pair<int32_t, bool>> updateEnds_;
};

// Call contexts that reach a RecordingMetadata: the metadata interface of slot 29 (either
// identifier), and a session whose repository identifier and object service are the double's.
class RecordingMetadataContexts final : public RuxSessionFactory {
 public:
  RecordingMetadataContexts(RecordingMetadata& metadata, std::u16string repository,
                            StatusSink* sink = nullptr)
      : metadata_(metadata), repository_(std::move(repository)), sink_(sink),
        own_(*this, nullptr), session_(*this, nullptr) {}

  // A context of its own, with no runtime behind it: strings are made and freed here, a failed
  // call is recorded in failedCalls. Answers bindStatus when that is set.
  Status bind(CallCtx* storage, uint64_t size, RuxFactoryCell*) override {
    if (bindStatus != HQ_OK) return bindStatus;
    if (!storage || size < sizeof(CallCtx)) return HQ_E_INVALID_ARG;
    *storage = CallCtx{};
    storage->ctxOps = &own_;
    storage->callStatus = &calls_;
    storage->session = &session_;
    storage->sink = sink_ ? sink_ : (hqKernel ? hqKernel->statusSink() : nullptr);
    storage->kernel = hqKernel;
    session_.addRef();
    ++binds;
    return HQ_OK;
  }

  // Makes a context the runtime bound reach the double too; everything else still goes to the
  // runtime. The context's close gives it back its own tables.
  void attach(CallCtx* ctx) {
    std::lock_guard lock(mutex_);
    auto& ops = attached_.emplace_back(*this, ctx->ctxOps);
    auto& session = sessions_.emplace_back(*this, ctx->session);
    ops.session = &session;
    ctx->ctxOps = &ops;
    ctx->session = &session;
  }

  // What relayedMetadataInterface hands out (null: it answers HQ_E_NOT_SUPPORTED), and the relays
  // it was given.
  RuxMetadataInterface* relayed = nullptr;
  std::vector<RuxInterface*> relays;
  // Contexts bound and closed; sessions of its own still held.
  std::atomic<int> binds{0};
  std::atomic<int> closes{0};
  std::atomic<int> sessionUses{0};
  // Runtime strings made through its own contexts and not yet freed; newString fails with
  // HQ_E_NOMEM once stringsLeft reaches 0.
  std::atomic<int> stringsHeld{0};
  std::atomic<int64_t> stringsLeft{INT64_MAX};
  Status bindStatus = HQ_OK;
  std::vector<Status> failedCalls;  // codes handed to the call-status service, in order
  // The option texts its sessions were given (addOptions), in order.
  std::vector<std::u16string> optionTexts() const {
    std::lock_guard lock(mutex_);
    return optionTexts_;
  }

 private:
  class Session final : public RuxSession, public RuxAuthorization {
   public:
    Session(RecordingMetadataContexts& owner, RuxSession* inner) : owner_(owner), inner_(inner) {}
    void addRef() override { inner_ ? inner_->addRef() : void(++owner_.sessionUses); }
    void release() override { inner_ ? inner_->release() : void(--owner_.sessionUses); }
    RuxAuthorization* authorization() override { return inner_ ? inner_->authorization() : this; }
    const char16_t* userName(uint32_t* length) override {
      if (inner_) return inner_->userName(length);
      *length = 4;
      return u"unit";
    }
    const char16_t* repositoryId(uint32_t* length) override {
      *length = static_cast<uint32_t>(owner_.repository_.size());
      return owner_.repository_.empty() ? nullptr : owner_.repository_.data();
    }
    RuxMetadataObjects* metadataObjects() override { return &owner_.metadata_; }
    Status addOptions(const char16_t* text, uint32_t length, uint32_t, StatusSink*) override {
      std::lock_guard lock(owner_.mutex_);
      owner_.optionTexts_.emplace_back(text, length);
      return HQ_OK;
    }
    Status authorizeCall(CallCtx*, uint8_t* isAdministrator, RuxSession*) override {
      *isAdministrator = 1;
      return HQ_OK;
    }
    Status checkPermission(CallCtx*, uint32_t, RuxString**, uint32_t*) override { return HQ_OK; }
    RuxSession* inner() const { return inner_; }

   private:
    RecordingMetadataContexts& owner_;
    RuxSession* inner_;
  };

  // Context table: its own strings, or the runtime's (`inner`) for an attached context.
  class Ops final : public RuxCtxOps {
   public:
    Ops(RecordingMetadataContexts& owner, RuxCtxOps* inner) : owner_(owner), inner_(inner) {}
    void closeCtx(CallCtx* ctx, RuxCtxOps*) override {
      ++owner_.closes;
      if (inner_) {
        ctx->ctxOps = inner_;
        ctx->session = session->inner();
        inner_->closeCtx(ctx, inner_);
        return;
      }
      RuxSession* held = ctx->session;
      uint32_t flags = ctx->flags & HQ_CTX_SESSION_NOT_OWNED;
      *ctx = CallCtx{};
      ctx->session = held;
      ctx->flags = flags;
    }
    Status newString(CallCtx* ctx, uint32_t mode, uint32_t units, RuxString** out) override {
      if (inner_) return inner_->newString(ctx, mode, units, out);
      if (owner_.stringsLeft-- <= 0) return HQ_E_NOMEM;
      void* block = std::calloc(1, sizeof(RuxString) + (size_t(units) + 1) * sizeof(char16_t));
      if (!block) return HQ_E_NOMEM;
      *out = new (block) RuxString{units * 2};
      ++owner_.stringsHeld;
      return HQ_OK;
    }
    void freeString(CallCtx* ctx, uint32_t mode, RuxString* string) override {
      if (inner_) return inner_->freeString(ctx, mode, string);
      if (!string) return;
      --owner_.stringsHeld;
      std::free(string);
    }
    void freeArray(CallCtx* ctx, uint32_t mode, uint32_t withElements, uint32_t type,
                   uint32_t reserved, RuxArray* array) override {
      if (inner_) inner_->freeArray(ctx, mode, withElements, type, reserved, array);
    }
    Status newArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved, uint64_t count,
                    RuxArray** out) override {
      return inner_ ? inner_->newArray(ctx, mode, type, reserved, count, out) : HQ_E_NOT_SUPPORTED;
    }
    Status resizeArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved,
                       uint64_t count, RuxArray** array) override {
      return inner_ ? inner_->resizeArray(ctx, mode, type, reserved, count, array)
                    : HQ_E_NOT_SUPPORTED;
    }
    Status queryInterfaceOut(CompRef* ref, CallCtx* ctx, const RuxUuid* iid,
                             RuxInterface** out) override {
      return inner_ ? inner_->queryInterfaceOut(ref, ctx, iid, out) : HQ_E_NOT_SUPPORTED;
    }
    Status metadataInterface(CallCtx* ctx, const RuxUuid* iid, RuxMetadataInterface** out,
                             uint32_t) override {
      *out = nullptr;
      RecordingMetadata& metadata = owner_.metadata_;
      if (metadata.interfaceStatus != HQ_OK) return metadata.interfaceStatus;
      if (!(*iid == kRuxMetadataIid) && !(*iid == kLbMetadataIid)) return HQ_E_RUX_NO_INTERFACE;
      metadata.addRef(ctx, nullptr);
      *out = &metadata;
      return HQ_OK;
    }

    // The test's `relayed` interface for any relay, which it records.
    Status relayedMetadataInterface(CallCtx* ctx, RuxInterface* relay, RuxMetadataInterface** out) override {
      *out = owner_.relayed;
      if (!*out) return HQ_E_NOT_SUPPORTED;
      owner_.relays.push_back(relay);
      (*out)->addRef(ctx, nullptr);
      return HQ_OK;
    }

    Session* session = nullptr;  // an attached context's session

   private:
    RecordingMetadataContexts& owner_;
    RuxCtxOps* inner_;
  };

  class CallStatus final : public RuxCallStatus {
   public:
    explicit CallStatus(RecordingMetadataContexts& owner) : owner_(owner) {}
    Status failCall(CallCtx* ctx, Status code, uint64_t, uint32_t storeCode, uint64_t) override {
      std::lock_guard lock(owner_.mutex_);
      owner_.failedCalls.push_back(code);
      if (storeCode) ctx->resultCode = code;
      return code;
    }
    Status raiseException(CallCtx*, uint32_t) override { return HQ_E_NOT_SUPPORTED; }

   private:
    RecordingMetadataContexts& owner_;
  };

  RecordingMetadata& metadata_;
  std::u16string repository_;
  StatusSink* sink_;
  mutable std::mutex mutex_;
  std::vector<std::u16string> optionTexts_;
  Ops own_;
  Session session_;
  CallStatus calls_{*this};
  std::list<Ops> attached_;       // lists: entries stay where they are while others are added
  std::list<Session> sessions_;
};

}  // namespace hq::testing

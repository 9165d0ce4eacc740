// Other hatchers as this one reaches them over the remote-call transport, for the reset, health
// and refresh tests: a FakeHatcher answers the ServerInformation and FilteredList calls the
// health check makes and the LoadBalance calls of the peer protocol (every call carrying a peer
// message is recorded), and DialContexts binds call contexts whose bindUri reaches the fake
// hatchers by URI.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "balancer/processor/peers/lb_health_count.h"
#include "hq/rux.h"
#include "hq/rux_arg.h"
#include "hq/rux_remote.h"
#include "hq/rux_runtime_classes.h"

namespace hq::testing {

struct FakeHatcher {
  Status bindStatus = HQ_OK;         // what bindUri answers
  bool offersInformation = true;     // whether ServerInformation is offered
  Status countStatus = HQ_OK;        // GetAttribute's answer
  uint32_t activePeers = 0;          // the "value" it reports
  std::map<std::u16string, std::u16string> itemValues;  // values of named items, over activePeers
  Status messageStatus = HQ_OK;      // what a call carrying a peer message answers
  double responseTime = 0;           // what GetResponseTime answers
  Status responseStatus = HQ_OK;     // its status
  std::vector<std::u16string> timed; // the keys GetResponseTime was asked for
  std::mutex mutex;
  std::vector<std::u16string> messages;  // the peer messages it was sent, in order
  std::vector<std::u16string> items;     // the items GetAttribute was asked for
  std::vector<RuxUuid> queries;          // the interfaces asked for
  std::atomic<int> uses{0};              // references held on it

  bool queried(const RuxUuid& iid) {
    std::lock_guard lock(mutex);
    for (const RuxUuid& asked : queries)
      if (asked == iid) return true;
    return false;
  }
  std::vector<std::u16string> sent() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

inline constexpr RuxUuid kFakeRootIid = ruxUuidFromText("00000000-0000-0000-C000-000000000046");

class FakeRemote final : public RuxRemoteInterface {
 public:
  FakeRemote(FakeHatcher* owner, const RuxUuid& iid) : owner_(owner), iid_(iid) { ++owner_->uses; }

  Status addRef(CallCtx*, uint32_t* count) override {
    ++owner_->uses;
    uint32_t now = ++count_;
    if (count) *count = now;
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t* count) override {
    --owner_->uses;
    uint32_t now = --count_;
    if (count) *count = now;
    if (now == 0) delete this;
    return HQ_OK;
  }
  RuxRemoteInterface* asRemote() override { return this; }
  const RuxUuid& interfaceId() const override { return iid_; }

  Status query(CallCtx*, const RuxUuid& iid, RuxRemoteInterface** out, uint32_t) override {
    *out = nullptr;
    {
      std::lock_guard lock(owner_->mutex);
      owner_->queries.push_back(iid);
    }
    if (iid == kLbServerInformationIid && !owner_->offersInformation) return HQ_E_RUX_NO_INTERFACE;
    *out = new FakeRemote(owner_, iid);
    return HQ_OK;
  }

  Status call(CallCtx*, uint16_t index, RuxRemoteValue* values, uint32_t count, uint32_t,
              RuxRemoteFault*) override {
    if (iid_ == kLbServerInformationIid && index == LB_SERVER_INFORMATION_USE_CATEGORY &&
        count == 3) {
      values[2].reference = new FakeRemote(owner_, ruxclasses::kFilteredList);
      return HQ_OK;
    }
    if (iid_ == ruxclasses::kFilteredList && index == LB_FILTERED_LIST_GET_ATTRIBUTE && count == 3) {
      {
        std::lock_guard lock(owner_->mutex);
        owner_->items.push_back(values[0].text);
      }
      if (owner_->countStatus != HQ_OK) return owner_->countStatus;
      auto named = owner_->itemValues.find(values[0].text);
      if (named != owner_->itemValues.end()) {
        values[2].strings = {named->second};
        return HQ_OK;
      }
      std::string digits = std::to_string(owner_->activePeers);
      values[2].strings = {std::u16string(digits.begin(), digits.end())};
      return HQ_OK;
    }
    if (count == 2 && values[1].kind == RUX_ARG_DOUBLE_OUT) {
      std::lock_guard lock(owner_->mutex);
      owner_->timed.push_back(values[0].text);
      values[1].real = owner_->responseTime;
      return owner_->responseStatus;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (values[i].kind != RUX_ARG_STRING || values[i].text.find(u"<Opcode>") == std::u16string::npos)
        continue;
      std::lock_guard lock(owner_->mutex);
      owner_->messages.push_back(values[i].text);
      return owner_->messageStatus;
    }
    return HQ_OK;
  }

 private:
  FakeHatcher* owner_;
  RuxUuid iid_;
  std::atomic<uint32_t> count_{1};
};

// Call contexts of an inner factory whose bindUri reaches the fake hatchers by URI (an unknown
// URI answers HQ_E_NONE_AVAILABLE); onBind runs at every bind, before it answers.
class DialContexts final : public RuxSessionFactory {
 public:
  explicit DialContexts(RuxSessionFactory& inner) : inner_(inner) {}

  Status bind(CallCtx* storage, uint64_t size, RuxFactoryCell* cell) override {
    Status status = inner_.bind(storage, size, cell);
    if (status == HQ_OK) wrap(storage);
    return status;
  }
  // Makes a context bound elsewhere dial through this too.
  void wrap(CallCtx* ctx) {
    std::lock_guard lock(mutex_);
    ops_.emplace_back(std::make_unique<Ops>(*this, ctx->ctxOps));
    ctx->ctxOps = ops_.back().get();
  }

  std::map<std::u16string, FakeHatcher*> hatchers;
  std::function<void()> onBind;
  std::atomic<int> binds{0};

 private:
  class Ops final : public RuxCtxOps {
   public:
    Ops(DialContexts& owner, RuxCtxOps* inner) : owner_(owner), inner_(inner) {}
    void closeCtx(CallCtx* ctx, RuxCtxOps*) override {
      ctx->ctxOps = inner_;
      inner_->closeCtx(ctx, inner_);
    }
    Status newString(CallCtx* ctx, uint32_t mode, uint32_t units, RuxString** out) override {
      return inner_->newString(ctx, mode, units, out);
    }
    void freeString(CallCtx* ctx, uint32_t mode, RuxString* string) override {
      inner_->freeString(ctx, mode, string);
    }
    void freeArray(CallCtx* ctx, uint32_t mode, uint32_t withElements, uint32_t type,
                   uint32_t reserved, RuxArray* array) override {
      inner_->freeArray(ctx, mode, withElements, type, reserved, array);
    }
    Status newArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved, uint64_t count,
                    RuxArray** out) override {
      return inner_->newArray(ctx, mode, type, reserved, count, out);
    }
    Status resizeArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved,
                       uint64_t count, RuxArray** array) override {
      return inner_->resizeArray(ctx, mode, type, reserved, count, array);
    }
    Status queryInterfaceOut(CompRef* ref, CallCtx* ctx, const RuxUuid* iid,
                             RuxInterface** out) override {
      return inner_->queryInterfaceOut(ref, ctx, iid, out);
    }
    Status metadataInterface(CallCtx* ctx, const RuxUuid* iid, RuxMetadataInterface** out,
                             uint32_t reserved) override {
      return inner_->metadataInterface(ctx, iid, out, reserved);
    }
    Status copyString(CallCtx* ctx, uint32_t mode, const RuxString* text, uint32_t mode2,
                      RuxString** out) override {
      return inner_->copyString(ctx, mode, text, mode2, out);
    }
    Status bindUri(CallCtx*, const char16_t* uri, uint32_t uriLength, const char16_t*, uint32_t,
                   const RuxBindOptions*, RuxRemoteInterface** out) override {
      *out = nullptr;
      ++owner_.binds;
      if (owner_.onBind) owner_.onBind();
      auto found = owner_.hatchers.find(std::u16string(uri, uriLength));
      if (found == owner_.hatchers.end()) return HQ_E_NONE_AVAILABLE;
      if (found->second->bindStatus != HQ_OK) return found->second->bindStatus;
      *out = new FakeRemote(found->second, kFakeRootIid);
      return HQ_OK;
    }

   private:
    DialContexts& owner_;
    RuxCtxOps* inner_;
  };

  RuxSessionFactory& inner_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Ops>> ops_;
};

}  // namespace hq::testing

// A RuxEngine for tests of a class module's COM objects: every operation is recorded with its
// arguments and answers what the test set. Wrappers are real: QueryInterface makes them from the
// interface map the test hands over and comDestroyWrapper destroys them, and the conversions make
// real COM strings and safe arrays, so the leak checker sees what a module forgets to free.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hq/com/com_error_info.h"
#include "hq/com/com_safearray.h"
#include "hq/com/com_strings.h"
#include "hq/rux_com.h"

namespace hq::testing {

// One operation the engine was asked for.
struct ComEngineCall {
  std::string op;  // the operation's name: "comQueryInterface", "comDestroyWrapper", ...
  CallCtx* ctx = nullptr;
  com::IID iid{};                // comQueryInterface, comFindConnectionPoint, comGetClassObject
  uint32_t kind = 0;             // the delivery or status kind; comArrayToSafeArray: element kind
  Status status = HQ_OK;         // comStatusToHresult's status
  CompRef* ref = nullptr;        // comBindComponent, comReleaseComponent, comDiscardComponent
  ComBinding* binding = nullptr;
  ComInner* inner = nullptr;     // comDestroyWrapper
  std::u16string text{};         // comStatusToHresult's error text, comTextToBstr's cell text
  bool hasText = false;
};

class RecordingComEngine final : public RuxEngine {
 public:
  RecordingComEngine() = default;
  RecordingComEngine(const RecordingComEngine&) = delete;
  RecordingComEngine& operator=(const RecordingComEngine&) = delete;

  // Fields.
  RuxSession* defaultSession() override { return session; }
  ExecContext* execContext() override { return context; }
  StatusSink* comTraceSink() override { return traceSink; }
  uint32_t comTraceLevel() override { return traceLevel; }

  void comDestroyWrapper(CallCtx* ctx, ComInner* inner) override {
    record({.op = "comDestroyWrapper", .ctx = ctx, .binding = inner->binding, .inner = inner});
    ComBinding* binding = inner->binding;
    inner->destroyWrapper(inner->wrapper);
    delete inner;
    releaseUse(binding);
  }
  void comReleaseBinding(CallCtx* ctx, ComBinding* binding) override {
    record({.op = "comReleaseBinding", .ctx = ctx, .binding = binding});
    releaseUse(binding);
  }
  // A binding of its own for `ref` (one use, the caller's), or null when bindFails is set.
  ComBinding* comBindComponent(CallCtx* ctx, CompRef* ref) override {
    record({.op = "comBindComponent", .ctx = ctx, .ref = ref});
    if (bindFails) return nullptr;
    return newBinding(ref, ref ? ref->classObject : nullptr);
  }
  // queryStatus when set; else the wrapper of the interface map's row for `iid` (IUnknown and
  // IDispatch: the first row), one COM reference and one use of the binding for it.
  Status comQueryInterface(CallCtx* ctx, ComBinding* binding, const com::IID& iid, void** out,
                           uint32_t* found) override {
    record({.op = "comQueryInterface", .ctx = ctx, .iid = iid, .binding = binding});
    *found = 0;
    if (queryStatus != HQ_OK) return queryStatus;
    const ComItfMapRow* row = rowFor(iid);
    if (!row) return HQ_OK;
    *out = wrap(*row, binding);
    *found = *out ? 1 : 0;
    return *out ? HQ_OK : HQ_E_NOMEM;
  }
  // findStatus when set; else connectionPoint (one more reference) when the test set one.
  Status comFindConnectionPoint(CallCtx* ctx, ComBinding* binding, const com::IID& iid,
                                com::IConnectionPoint** out, uint32_t* found) override {
    record({.op = "comFindConnectionPoint", .ctx = ctx, .iid = iid, .binding = binding});
    *found = 0;
    if (findStatus != HQ_OK) return findStatus;
    if (!connectionPoint) return HQ_OK;
    connectionPoint->AddRef();
    *out = connectionPoint;
    *found = 1;
    return HQ_OK;
  }
  void comReleaseComponent(CallCtx* ctx, CompRef* ref, uint32_t) override {
    record({.op = "comReleaseComponent", .ctx = ctx, .ref = ref});
  }
  void comDiscardComponent(CallCtx* ctx, CompRef* ref) override {
    record({.op = "comDiscardComponent", .ctx = ctx, .ref = ref});
  }
  com::HRESULT comCreateCheck(CallCtx* ctx, uint64_t, uint64_t) override {
    record({.op = "comCreateCheck", .ctx = ctx});
    return createCheck;
  }
  // textStatus when set; else a COM string of the cell's runtime string.
  Status comTextToBstr(CallCtx* ctx, uint32_t kind, const ArgCell::Value* value, com::BSTR* out,
                       uint64_t, uint64_t) override {
    const RuxString* string = value->string;
    std::u16string text = string ? std::u16string(string->text(), string->units()) : u"";
    record({.op = "comTextToBstr", .ctx = ctx, .kind = kind, .text = text, .hasText = true});
    if (textStatus != HQ_OK) return textStatus;
    *out = com::SysAllocStringLen(text.data(), static_cast<com::UINT>(text.size()));
    return HQ_OK;
  }
  // uuidStatus when set; else the upper-case text in GUID field layout.
  Status comUuidToBstr(CallCtx* ctx, const RuxUuid* uuid, com::BSTR* out) override {
    std::u16string text = uuidText(*uuid);
    record({.op = "comUuidToBstr", .ctx = ctx, .text = text, .hasText = true});
    if (uuidStatus != HQ_OK) return uuidStatus;
    *out = com::SysAllocStringLen(text.data(), static_cast<com::UINT>(text.size()));
    return HQ_OK;
  }
  // arrayStatus when set; else a VT_BSTR safe array of the runtime string array's texts.
  Status comArrayToSafeArray(CallCtx* ctx, uint32_t kind, const ComArrayType* type,
                             const ArgCell::Value* value, com::SAFEARRAY** out, uint64_t,
                             uint64_t) override {
    record({.op = "comArrayToSafeArray", .ctx = ctx, .kind = type ? type->elementKind : kind});
    if (arrayStatus != HQ_OK) return arrayStatus;
    const RuxArray* array = value->array;
    uint64_t count = array ? array->count : 0;
    com::SAFEARRAY* made = com::SafeArrayCreateVector(com::VT_BSTR, 0, static_cast<com::ULONG>(count));
    if (!made) return HQ_E_NOMEM;
    for (com::LONG i = 0; i < static_cast<com::LONG>(count); ++i) {
      const RuxString* each = array->strings()[i];
      com::ComString text(each ? std::u16string_view(each->text(), each->units()) : u"");
      com::SafeArrayPutElement(made, &i, text.get());
    }
    *out = made;
    return HQ_OK;
  }
  // hresultFor when set; else S_OK for HQ_OK, a status with bit 31 as itself, E_FAIL for the
  // rest. A failure leaves the thread an error information with the text (or none).
  com::HRESULT comStatusToHresult(CallCtx* ctx, uint64_t, uint64_t, uint32_t kind, Status status,
                                  uint64_t, const std::u16string_view* errorText) override {
    ComEngineCall call{.op = "comStatusToHresult", .ctx = ctx, .kind = kind, .status = status};
    if (errorText) call.text = std::u16string(*errorText), call.hasText = true;
    record(call);
    com::HRESULT hr = hresultFor ? hresultFor(status)
                      : status == HQ_OK ? com::S_OK
                      : (status & 0x80000000u) ? static_cast<com::HRESULT>(status)
                                               : com::E_FAIL;
    if (com::FAILED(hr)) {
      com::IErrorInfo* info = nullptr;
      if (com::comNewErrorInfo(com::IID_NULL, u"ServerHatcher", errorText ? *errorText : u"",
                               &info) == com::S_OK) {
        com::SetErrorInfo(0, info);
        info->Release();
      }
    }
    return hr;
  }
  // The class factory row's wrapper, bound to classObject, when `clsid` is the test's clsid.
  com::HRESULT comGetClassObject(const com::CLSID& clsid, const com::IID& iid,
                                 void** out) override {
    record({.op = "comGetClassObject", .iid = iid});
    *out = nullptr;
    if (!classFactory || !(clsid == this->clsid)) return com::REGDB_E_CLASSNOTREG;
    ComBinding* binding = newBinding(nullptr, classObject);
    *out = wrap(*classFactory, binding);
    releaseUse(binding);
    return *out ? com::S_OK : com::E_OUTOFMEMORY;
  }
  void setComTrace(StatusSink* sink, uint32_t level) override {
    traceSink = sink;
    traceLevel = level;
  }

  // A wrapper of `row` on `binding` with one COM reference (and one use of the binding); the
  // engine's own binding when none is given.
  com::IUnknown* wrap(const ComItfMapRow& row, ComBinding* binding = nullptr) {
    if (!binding) binding = &own;
    auto* inner = new ComInner;
    inner->binding = binding;
    com::IUnknown* made = row.make(inner);
    if (!made) {
      delete inner;
      return nullptr;
    }
    addUse(binding);
    return made;
  }

  // What the operations were asked, in order, and how often one was.
  std::vector<ComEngineCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t count(std::string_view op) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const ComEngineCall& call : calls_) n += call.op == op ? 1 : 0;
    return n;
  }
  std::vector<std::string> ops() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const ComEngineCall& call : calls_) out.push_back(call.op);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Uses of bindings still held (the engine's own included): 0 once every wrapper and binding
  // handed out was let go.
  int usesHeld() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Counted& each : bindings_) n += each.uses;
    return n + ownUses_;
  }

  // What the test sets.
  RuxSession* session = nullptr;
  ExecContext* context = nullptr;
  StatusSink* traceSink = nullptr;
  uint32_t traceLevel = 0;
  const ComItfMapRow* interfaces = nullptr;  // the class's interface map (null row ends it)
  const ComItfMapRow* classFactory = nullptr;
  com::CLSID clsid{};
  RuxClassObject* classObject = nullptr;
  com::IConnectionPoint* connectionPoint = nullptr;
  bool bindFails = false;
  Status queryStatus = HQ_OK;
  Status findStatus = HQ_OK;
  Status textStatus = HQ_OK;
  Status uuidStatus = HQ_OK;
  Status arrayStatus = HQ_OK;
  com::HRESULT createCheck = com::S_OK;
  std::function<com::HRESULT(Status)> hresultFor;
  CompRef compRef;  // the component of the engine's own binding
  ComBinding own{this, &compRef, nullptr};

 private:
  struct Counted : ComBinding {
    int uses = 1;
  };

  void record(ComEngineCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  ComBinding* newBinding(CompRef* ref, RuxClassObject* cls) {
    std::lock_guard lock(mutex_);
    Counted& made = bindings_.emplace_back();
    made.engine = this;
    made.compRef = ref;
    made.classObject = cls;
    return &made;
  }
  void addUse(ComBinding* binding) {
    std::lock_guard lock(mutex_);
    if (binding == &own) ++ownUses_;
    else ++static_cast<Counted*>(binding)->uses;
  }
  void releaseUse(ComBinding* binding) {
    std::lock_guard lock(mutex_);
    if (binding == &own) --ownUses_;
    else --static_cast<Counted*>(binding)->uses;
  }
  const ComItfMapRow* rowFor(const com::IID& iid) const {
    if (!interfaces || !interfaces[0].iid) return nullptr;
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch) return &interfaces[0];
    for (const ComItfMapRow* row = interfaces; row->iid; ++row)
      if (*row->iid == iid) return row;
    return nullptr;
  }
  static std::u16string uuidText(const RuxUuid& id) {
    const uint8_t* b = id.bytes;
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12],
                  b[13], b[14], b[15]);
    return std::u16string(text, text + 36);
  }

  mutable std::mutex mutex_;
  std::vector<ComEngineCall> calls_;
  std::deque<Counted> bindings_;  // a deque: bindings handed out never move
  int ownUses_ = 0;
};

}  // namespace hq::testing

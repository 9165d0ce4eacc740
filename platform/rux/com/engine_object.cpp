/*
 * Keeps the table of bindings that tie COM wrappers to components and class objects, and decides
 * when a component ends. bindingFor finds or makes a binding, keyed by the component's reference
 * or, for a class factory, by the class object. Each living wrapper holds a use of it, and the
 * last comReleaseBinding removes it and ends or lets go of the component. The creation's own use
 * comes back through comReleaseComponent or comDiscardComponent, with endedBeforeCreator_
 * recording a binding that ended first. mutex_ guards the table, the counts and the wrapper rows,
 * and is dropped before a component is ended.
 */
#include "platform/rux/com/engine_object.h"

#include <new>

#include "hq/com/com_error_info.h"
#include "platform/rux/com/connection_point.h"
#include "platform/rux/com/convert_values.h"
#include "platform/rux/com/invoke_runner.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/session.h"
#include "runtime/frame/module_frame.h"

namespace hq::rux {

namespace {

constexpr com::HRESULT kObjectNotConnected = static_cast<com::HRESULT>(0x800401FD);

// The acquire-release decrement lets the thread that drops the last use see the other threads'
// writes before it destroys the reference.
void dropUse(CallCtx* ctx, CompRef* ref) {
  if (ref->useCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    runtime().objectOps.destroyCompRef(ctx, ref);
}

// One use more unless the count already reached 0 (the wrapper is on its way out).
bool holdIfLiving(ComInner* inner) {
  // A plain increment could raise 0 to 1 on a wrapper already being destroyed. A failed exchange
  // reloads `now`, so 0 is tested again on each round.
  uint32_t now = inner->count.load();
  do {
    if (now == 0) return false;
  } while (!inner->count.compare_exchange_weak(now, now + 1));
  return true;
}

// The table ends at the row with a null iid; a null table has 0 rows.
size_t rowCount(const ComItfMapRow* rows) {
  size_t n = 0;
  while (rows && rows[n].iid) ++n;
  return n;
}

// A catalogue text with its values left out: a format's conversions ("%u", "%.*s") are no text
// for a reader.
std::u16string withoutConversions(const char16_t* format) {
  // "%u of %.*s, 5%%" becomes "… of …, 5%": flags, widths and length letters are skipped, then the
  // conversion letter itself.
  std::u16string text;
  for (const char16_t* c = format; *c; ++c) {
    if (*c != u'%') {
      text += *c;
      continue;
    }
    if (c[1] == u'%') {
      text += *++c;
      continue;
    }
    while (c[1] && std::u16string_view(u"-+ #0123456789.*hlL").find(c[1]) != std::u16string_view::npos) ++c;
    if (c[1]) ++c;
    text += u"\u2026";
  }
  return text;
}

// The status's text as it was posted for the call, with its values; else the catalogue's.
std::u16string statusText(CallCtx* ctx, Status status) {
  struct Found {
    Status status;
    std::u16string text;
  } found{status, {}};
  // Only posts whose message id equals the status count, and a later one replaces an earlier.
  if (ctx && ctx->sink)
    ctx->sink->hqSinkEachPost(
        [](void* context, uint32_t, uint32_t msgId, const char16_t* text, uint64_t length) {
          auto* wanted = static_cast<Found*>(context);
          if (msgId == wanted->status) wanted->text.assign(text, length);
        },
        &found);
  if (!found.text.empty()) return found.text;
  if (const StatusRow* row = statusRowFind(status)) return withoutConversions(row->text);
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text = u"Status 0x";
  // Eight hex digits from the top down: 42 gives "Status 0x0000002a".
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(status >> shift) & 0xf];
  return text;
}

// A context that is the caller's when given, else one of the engine's own for the scope.
class ContextOrOwn {
 public:
  // ctx_ may point at own_, so the pointer from get() is good only while this object lives, and a
  // copy would point into the original.
  ContextOrOwn(ComEngineObject& engine, CallCtx* given) : ctx_(given) {
    if (!ctx_) {
      engine.bindOwnContext(&own_);
      ctx_ = &own_;
    }
  }
  CallCtx* get() const { return ctx_; }

 private:
  CallCtx own_;
  CallCtx* ctx_;
};

}  // namespace

ComEngineObject::ComEngineObject() {
  session_ = Session::create(effectiveUserName());
  // A user name that is not UTF-8 still leaves the engine a session to bind its contexts to.
  if (!session_) session_ = Session::create("");
  if (hqKernel) execContext_ = hqKernel->hqExecCtxOpen("COM MTA", comCallRunner(this));
}

// Only a test ends an engine; the process's lives as long as the process.
ComEngineObject::~ComEngineObject() {
  if (session_) session_->release();
}

RuxSession* ComEngineObject::defaultSession() { return session_; }
StatusSink* ComEngineObject::comTraceSink() { return traceSink_.load(); }
uint32_t ComEngineObject::comTraceLevel() { return traceLevel_.load(); }

void ComEngineObject::setComTrace(StatusSink* sink, uint32_t level) {
  traceSink_.store(sink);
  traceLevel_.store(level);
}

void ComEngineObject::bindOwnContext(CallCtx* ctx) { bindContext(ctx, session_, false); }

void ComEngineObject::holdBinding(ComBinding* binding) {
  std::lock_guard lock(mutex_);
  ++static_cast<EngineBinding*>(binding)->uses;
}

EngineBinding* ComEngineObject::bindingFor(CallCtx*, const void* key, CompRef* ref,
                                           RuxClassObject* classObject, size_t rows, bool* made) {
  // Lookup and insertion share one hold of the lock, so two threads asking for the same key get
  // one binding. The caller receives a use with it (a new binding starts at 1) and gives it back
  // with comReleaseBinding.
  std::lock_guard lock(mutex_);
  *made = false;
  auto it = bindings_.find(key);
  if (it != bindings_.end()) {
    ++it->second->uses;
    return it->second;
  }
  auto* binding = new (std::nothrow) EngineBinding;
  if (!binding) return nullptr;
  binding->engine = this;
  binding->compRef = ref;
  binding->classObject = classObject;
  binding->wrappers.assign(rows, nullptr);
  if (!bindings_.emplace(key, binding).second) {
    delete binding;
    return nullptr;
  }
  *made = true;
  return binding;
}

ComBinding* ComEngineObject::comBindComponent(CallCtx* ctx, CompRef* ref) {
  if (!ref || !ref->classObject) return nullptr;
  const ComClassTables* tables = ref->classObject->comTables();
  if (!tables || rowCount(tables->interfaces) == 0) return nullptr;
  bool made = false;
  EngineBinding* binding =
      bindingFor(ctx, ref, ref, ref->classObject, rowCount(tables->interfaces), &made);
  // The binding takes one use of the component however many callers share it: a second bind raises
  // binding->uses, not ref->useCount.
  if (binding && made) {
    ref->useCount.fetch_add(1, std::memory_order_relaxed);
    binding->endsComponent = true;
  }
  return binding;
}

void ComEngineObject::comReleaseBinding(CallCtx* ctx, ComBinding* binding) {
  auto* own = static_cast<EngineBinding*>(binding);
  {
    std::lock_guard lock(mutex_);
    // The count falls and the entry goes under one hold of the lock, so bindingFor cannot hand out
    // a binding whose uses reached 0.
    if (--own->uses) return;
    bindings_.erase(own->compRef ? static_cast<const void*>(own->compRef)
                                 : static_cast<const void*>(own->classObject));
    // Leaves word for the creation, which has yet to give back its use: the component is ended by
    // this binding, so comReleaseComponent must not call finalRelease again.
    if (own->endsComponent && !own->creatorReleased) endedBeforeCreator_.insert(own->compRef);
  }
  endBinding(ctx, own);
}

// The component ends on the thread of the last release, inside that caller's guard when it has
// one; a wrapper released while its guard failed still ends it, in a context of the engine's.
void ComEngineObject::endBinding(CallCtx* ctx, EngineBinding* binding) {
  // A class factory's binding has no component, so only the record is deleted.
  if (CompRef* ref = binding->compRef) {
    ContextOrOwn context(*this, ctx);
    if (binding->endsComponent) ref->classObject->finalRelease(context.get(), ref);
    else dropUse(context.get(), ref);
  }
  delete binding;
}

Status ComEngineObject::wrapperFor(EngineBinding* binding, size_t row, ComWrapperNew make,
                                   void** out) {
  std::lock_guard lock(mutex_);
  ComInner*& living = binding->wrappers[row];
  // Handing out the living wrapper again keeps an interface's pointer the same while it lives, as
  // COM's identity rule asks of IUnknown. A wrapper whose count reached 0 can still be read here,
  // because comDestroyWrapper clears the row under this lock before deleting it; such a row gets a
  // new wrapper.
  if (living && holdIfLiving(living)) {
    *out = living->wrapper;
    return HQ_OK;
  }
  auto* inner = new (std::nothrow) ComInner;
  if (!inner) return HQ_E_NOMEM;
  inner->binding = binding;
  if (!make(inner)) {
    delete inner;
    return HQ_E_NOMEM;
  }
  // The wrapper's own use, given back by comDestroyWrapper. It is taken only after `make`
  // succeeded, so a failure leaves the count as it was.
  ++binding->uses;
  living = inner;
  *out = inner->wrapper;
  return HQ_OK;
}

void ComEngineObject::comDestroyWrapper(CallCtx* ctx, ComInner* inner) {
  if (!inner) return;
  auto* binding = static_cast<EngineBinding*>(inner->binding);
  {
    std::lock_guard lock(mutex_);
    // wrapperFor may already have put a successor in the row, so the row is cleared only where it
    // still names this wrapper.
    for (ComInner*& living : binding->wrappers)
      if (living == inner) living = nullptr;
  }
  if (inner->destroyWrapper) inner->destroyWrapper(inner->wrapper);
  delete inner;
  // Goes last, since it may delete the binding whose rows were cleared above.
  comReleaseBinding(ctx, binding);
}

Status ComEngineObject::comQueryInterface(CallCtx*, ComBinding* binding, const com::IID& iid,
                                          void** out, uint32_t* found) {
  if (!binding || !out || !found) return HQ_E_INVALID_ARG;
  *out = nullptr;
  *found = 0;
  auto* own = static_cast<EngineBinding*>(binding);
  const ComClassTables* tables = own->classObject ? own->classObject->comTables() : nullptr;
  if (!tables) return HQ_OK;
  const ComItfMapRow* match = nullptr;
  size_t row = 0;
  if (!own->compRef) {
    // A class factory's binding: its one row.
    const ComItfMapRow* factory = tables->classFactory;
    if (factory && factory->iid && (iid == com::IID_IUnknown || iid == *factory->iid))
      match = factory;
  } else if (iid == com::IID_IUnknown || iid == com::IID_IDispatch) {
    // Both interfaces are answered by row 0, so a component has one identity pointer; `row` is
    // still 0 for wrapperFor.
    match = tables->interfaces;
  } else {
    for (row = 0; row < own->wrappers.size(); ++row) {
      if (*tables->interfaces[row].iid != iid) continue;
      match = &tables->interfaces[row];
      break;
    }
  }
  // An interface the class lacks is no error: the answer is HQ_OK with *found 0.
  if (!match || !match->make) return HQ_OK;
  Status status = wrapperFor(own, row, match->make, out);
  if (status == HQ_OK) *found = 1;
  return status;
}

Status ComEngineObject::comFindConnectionPoint(CallCtx* ctx, ComBinding* binding,
                                               const com::IID& iid, com::IConnectionPoint** out,
                                               uint32_t* found) {
  if (!binding || !out || !found) return HQ_E_INVALID_ARG;
  return comFindConnectionPointOf(*this, ctx, static_cast<EngineBinding*>(binding), iid, out,
                                  found);
}

// The creator's use goes last: a binding that ended the component already leaves only that use
// to drop, and a component no COM object ever held ends here.
void ComEngineObject::comReleaseComponent(CallCtx* ctx, CompRef* ref, uint32_t) {
  if (!ref) return;
  ContextOrOwn context(*this, ctx);
  bool ended = false;
  bool held = false;
  {
    // One hold of the lock settles which side came first. If the binding ended already,
    // comReleaseBinding left the component in endedBeforeCreator_, and the entry is taken out
    // here. If the binding still lives, creatorReleased stops it from leaving an entry that no
    // creation would collect.
    std::lock_guard lock(mutex_);
    ended = endedBeforeCreator_.erase(ref) != 0;
    if (!ended) {
      auto it = bindings_.find(ref);
      if (it != bindings_.end()) {
        it->second->creatorReleased = true;
        held = true;
      }
    }
  }
  if (ended || held) dropUse(context.get(), ref);
  else ref->classObject->finalRelease(context.get(), ref);
}

// The component ends now, whatever COM objects still hold its binding; they keep only the
// reference, and calls through them are refused by the component's class.
void ComEngineObject::comDiscardComponent(CallCtx* ctx, CompRef* ref) {
  if (!ref) return;
  ContextOrOwn context(*this, ctx);
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    ended = endedBeforeCreator_.erase(ref) != 0;
    auto it = bindings_.find(ref);
    if (!ended && it != bindings_.end()) {
      // Turns the binding's later end into a plain dropUse, so the finalRelease below is not
      // repeated by endBinding.
      it->second->endsComponent = false;
      it->second->creatorReleased = true;
    }
  }
  if (ended) dropUse(context.get(), ref);
  else ref->classObject->finalRelease(context.get(), ref);
}

com::HRESULT ComEngineObject::comCreateCheck(CallCtx*, uint64_t, uint64_t) { return com::S_OK; }

Status ComEngineObject::comTextToBstr(CallCtx*, uint32_t, const ArgCell::Value* value,
                                      com::BSTR* out, uint64_t, uint64_t) {
  if (!value || !out) return HQ_E_INVALID_ARG;
  // The rux:: is needed: inside this method the bare name finds the member, not the free function.
  return rux::comTextToBstr(value->string, out);
}

Status ComEngineObject::comUuidToBstr(CallCtx*, const RuxUuid* uuid, com::BSTR* out) {
  if (!uuid || !out) return HQ_E_INVALID_ARG;
  return rux::comUuidToBstr(*uuid, out);
}

Status ComEngineObject::comArrayToSafeArray(CallCtx*, uint32_t, const ComArrayType* type,
                                            const ArgCell::Value* value, com::SAFEARRAY** out,
                                            uint64_t, uint64_t) {
  if (!type || !value || !out) return HQ_E_INVALID_ARG;
  return rux::comArrayToSafeArray(type->elementKind, value->array, out);
}

// Without a method named (a creation's failure), the class whose objects are the only ones bound
// is the source: a process serves one COM class as a rule.
void ComEngineObject::describeCall(const CallCtx* ctx, com::GUID* iid, std::u16string* source) {
  std::lock_guard lock(mutex_);
  // Classes are told apart by the address of their description. Two components of one class still
  // give that class as the source; bindings of two classes give none unless the called method
  // matches one.
  const RuxClassDesc* only = nullptr;
  bool several = false;
  for (const auto& [key, binding] : bindings_) {
    const RuxClassDesc& cls = binding->classObject->description();
    if (only && only != &cls) several = true;
    only = &cls;
    const RuxMethodDesc* first = cls.methods.data();
    const RuxMethodDesc* called = ctx ? ctx->classMetadata : nullptr;
    // A method belongs to the class whose method table its address falls in, the end being
    // exclusive.
    if (!called || called < first || called >= first + cls.methods.size()) continue;
    source->assign(cls.name.begin(), cls.name.end());
    const RuxMethodDescriptor* descriptor = ctx->methodDescriptor;
    if (descriptor && descriptor->row < cls.interfaces.size())
      *iid = com::guidOf(cls.interfaces[descriptor->row].iid);
    return;
  }
  if (only && !several) source->assign(only->name.begin(), only->name.end());
}

com::HRESULT ComEngineObject::comStatusToHresult(CallCtx* ctx, uint64_t, uint64_t, uint32_t,
                                                 Status status, uint64_t,
                                                 const std::u16string_view* errorText) {
  if (status == HQ_OK) return com::S_OK;
  com::HRESULT result = com::E_FAIL;
  // A status without the top bit would read as success in an HRESULT, so it becomes E_FAIL or one
  // of the two codes below; one with the top bit passes through unchanged.
  if (status & 0x80000000u) result = static_cast<com::HRESULT>(status);
  else if (status == HQ_RC_NOT_AUTHORIZED) result = com::E_ACCESSDENIED;
  else if (status == HQ_RC_NO_INSTANCE) result = kObjectNotConnected;
  com::GUID iid = com::IID_NULL;
  std::u16string source;
  describeCall(ctx, &iid, &source);
  std::u16string description =
      errorText && !errorText->empty() ? std::u16string(*errorText) : statusText(ctx, status);
  com::IErrorInfo* info = nullptr;
  // SetErrorInfo takes its own reference for the calling thread, so the one made here is released.
  // If the error object cannot be made, the HRESULT still goes back without it.
  if (com::comNewErrorInfo(iid, source, description, &info) == com::S_OK) {
    com::SetErrorInfo(0, info);
    info->Release();
  }
  return result;
}

com::HRESULT ComEngineObject::comGetClassObject(const com::CLSID& clsid, const com::IID& iid,
                                                void** out) {
  if (!out) return com::E_POINTER;
  *out = nullptr;
  CallCtx ctx;
  bindOwnContext(&ctx);
  RuxUuid id = com::ruxUuidOf(clsid);
  RuxClassObject* classObject = runtime().objectOps.findClass(&ctx, &id);
  const ComClassTables* tables = classObject ? classObject->comTables() : nullptr;
  const ComItfMapRow* factory = tables ? tables->classFactory : nullptr;
  if (!factory || !factory->iid || !factory->make) return com::REGDB_E_CLASSNOTREG;
  if (iid != com::IID_IUnknown && iid != *factory->iid) return com::E_NOINTERFACE;
  bool made = false;
  // On a first ask the binding starts with 1 use, wrapperFor makes it 2, and the release below
  // leaves the wrapper's 1. If the wrapper cannot be made, the release takes 1 to 0 and the
  // binding goes too.
  EngineBinding* binding = bindingFor(&ctx, classObject, nullptr, classObject, 1, &made);
  if (!binding) return com::E_OUTOFMEMORY;
  Status status = wrapperFor(binding, 0, factory->make, out);
  comReleaseBinding(&ctx, binding);
  return status == HQ_OK ? com::S_OK : com::E_OUTOFMEMORY;
}

ComEngineObject* comEngineObject() {
  // Initialised once even when threads race for it, and not deleted, so it outlasts static
  // destruction and late releases still find it.
  static ComEngineObject* engine = new ComEngineObject;
  return engine;
}

}  // namespace hq::rux

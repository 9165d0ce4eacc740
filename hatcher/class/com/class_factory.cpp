#include "hatcher/class/com/class_factory.h"

#include <unistd.h>

#include <string>

#include "hq/status.h"
#include "runtime/com/com_guard.h"
#include "runtime/com/com_wrapper.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// The session activity a COM creation notes.
constexpr uint32_t kActivityComCreate = 11;
// The class's creation kind: a component made in place, which is also the kind its failure is
// reported under.
constexpr uint32_t kCreationInPlace = 1;

bool quietCreate(RuxSession* session) {
  RuxSessionState* state = session ? session->sessionState() : nullptr;
  return state && state->quietCreate;
}

uint64_t threadId() { return static_cast<uint64_t>(gettid()); }

// One COM creation of the component, inside a bound context: the component is made, bound to
// COM objects and asked for `iid`; whatever is not handed out is let go again.
class Creation {
 public:
  Creation(RuxEngine* engine, RuxClassObject* classObject, CallCtx* ctx)
      : engine_(engine), classObject_(classObject), ctx_(ctx) {}

  com::HRESULT run(com::REFIID iid, void** out) {
    bool quiet = quietCreate(ctx_->session);
    if (!quiet) ctx_->session->noteActivityStart(kActivityComCreate, 0, 0, ctx_->sink);
    com::HRESULT hr = quietCreate(engine_->defaultSession()) ? com::S_OK
                                                             : engine_->comCreateCheck(ctx_, 0, 0);
    if (hr == com::S_OK) hr = create(iid, out);
    if (!quiet) ctx_->session->noteActivityEnd();
    return hr;
  }

 private:
  com::HRESULT create(com::REFIID iid, void** out) {
    CompRef* ref = nullptr;
    Status status = ctx_->objOps->createComponent(ctx_, classObject_, &ref);
    takeErrorText();
    ComBinding* binding = nullptr;
    bool found = false;
    if (status == HQ_OK) {
      binding = engine_->comBindComponent(ctx_, ref);
      if (!binding) status = HQ_E_COM_NO_BINDING;
    }
    if (binding) {
      uint32_t has = 0;
      status = engine_->comQueryInterface(ctx_, binding, iid, out, &has);
      found = status == HQ_OK && has;
      // An interface the engine made but the call does not hand out goes back at once.
      if (!found && *out) static_cast<com::IUnknown*>(*out)->Release();
      if (!found) *out = nullptr;
      engine_->comReleaseBinding(ctx_, binding);
    }
    // The class keeps no component of a failed creation (its flags say so), so the creator's use
    // is released in every case: a component no interface holds ends here.
    if (ref) engine_->comReleaseComponent(ctx_, ref, 0);
    if (status != HQ_OK) {
      std::u16string_view text = errorText_;
      return engine_->comStatusToHresult(ctx_, 0, 0, kCreationInPlace, status, 0,
                                         errorText_.empty() ? nullptr : &text);
    }
    return found ? com::S_OK : com::E_NOINTERFACE;
  }

  // A failed creation leaves its text in the context, which the HRESULT's error information
  // takes over.
  void takeErrorText() {
    if (!ctx_->exceptionText) return;
    errorText_ = reinterpret_cast<const char16_t*>(ctx_->exceptionText);
    ctx_->exceptionText = 0;
  }

  RuxEngine* engine_;
  RuxClassObject* classObject_;
  CallCtx* ctx_;
  std::u16string errorText_;
};

class ShtcClassFactory final : public ComObject<com::IClassFactory> {
 public:
  using ComObject::ComObject;

  com::HRESULT CreateInstance(com::IUnknown* outer, com::REFIID iid, void** out) override {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (outer) return com::CLASS_E_NOAGGREGATION;
    ComBinding* binding = fields.inner->binding;
    RuxEngine* engine = binding->engine;
    StatusSink* traces = engine->comTraceSink();
    uint32_t level = traces ? engine->comTraceLevel() : 0;

    ComContextGuard guard;
    com::HRESULT hr = com::E_FAIL;
    if (guard.ok()) {
      if (level >= 2)
        hqSinkPostMsg(traces, HQ_SEV_INFO, HQ_MSG_COM_31D, threadId(), kShtcCreateInstanceLabel);
      hr = Creation(engine, binding->classObject, guard.ctx()).run(iid, out);
      guard.closeContext();
    }
    // The closing trace is posted by a thread still attached, as the opening one was.
    if (guard.attached()) {
      if (com::SUCCEEDED(hr) && level >= 2)
        hqSinkPostMsg(traces, HQ_SEV_INFO, HQ_MSG_COM_31E, threadId(), kShtcCreateInstanceLabel);
      if (com::FAILED(hr) && level >= 1)
        hqSinkPostMsg(traces, HQ_SEV_INFO, HQ_MSG_COM_31F, threadId(), kShtcCreateInstanceLabel,
                      static_cast<uint32_t>(hr));
    }
    return hr;
  }

  com::HRESULT LockServer(com::BOOL lock) override {
    ComContextGuard guard;
    if (!guard.ok()) return com::E_FAIL;
    // The count is the runtime's; how it answers changes nothing for the client.
    guard.ctx()->objOps->countServerLock(guard.ctx(), lock ? 1 : -1);
    return com::S_OK;
  }
};

}  // namespace

com::IUnknown* shtcClassFactoryNew(ComInner* inner) {
  return comWrapperNew<ShtcClassFactory>(inner);
}

}  // namespace hq

// The runtime's COM engine: one per process, made on the first ask (RuxExtension::comEngine) and
// never destroyed, since COM objects of any module may still name it at exit.
//
// Bindings are counted records, one per component (or, for a class factory, per class object),
// so every COM object of a component shares one binding: the wrapper of each interface-map row
// is kept there while it lives (QueryInterface answers the same pointer for the same interface,
// and IUnknown is always the first dual interface's), and so are the component's connection
// points. A binding of a component the engine bound ends the component (its class object's
// finalRelease) with its last use, so a COM-created component lives exactly as long as a COM
// object, connection point or creation step holds it.
//
// What the engine forwards to (other files of this folder): the "COM MTA" runner
// (invoke_runner.h: `ExecRunner* comCallRunner(RuxEngine* engine)`), the value conversions
// (convert_values.h) and the connection points (connection_point.h:
// `comFindConnectionPointOf`, which sees the engine only as the BindingEngine of
// engine_binding.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hq/rux_com.h"
#include "platform/rux/com/engine_binding.h"

namespace hq::rux {

class Session;

class ComEngineObject final : public BindingEngine {
 public:
  ComEngineObject();
  ~ComEngineObject();
  ComEngineObject(const ComEngineObject&) = delete;
  ComEngineObject& operator=(const ComEngineObject&) = delete;

  RuxSession* defaultSession() override;
  ExecContext* execContext() override { return execContext_; }
  StatusSink* comTraceSink() override;
  uint32_t comTraceLevel() override;

  void comDestroyWrapper(CallCtx* ctx, ComInner* inner) override;
  void comReleaseBinding(CallCtx* ctx, ComBinding* binding) override;
  ComBinding* comBindComponent(CallCtx* ctx, CompRef* ref) override;
  Status comQueryInterface(CallCtx* ctx, ComBinding* binding, const com::IID& iid, void** out,
                           uint32_t* found) override;
  Status comFindConnectionPoint(CallCtx* ctx, ComBinding* binding, const com::IID& iid,
                                com::IConnectionPoint** out, uint32_t* found) override;
  void comReleaseComponent(CallCtx* ctx, CompRef* ref, uint32_t reserved) override;
  void comDiscardComponent(CallCtx* ctx, CompRef* ref) override;
  com::HRESULT comCreateCheck(CallCtx* ctx, uint64_t r1, uint64_t r2) override;
  Status comTextToBstr(CallCtx* ctx, uint32_t kind, const ArgCell::Value* value, com::BSTR* out,
                       uint64_t r1, uint64_t r2) override;
  Status comUuidToBstr(CallCtx* ctx, const RuxUuid* uuid, com::BSTR* out) override;
  Status comArrayToSafeArray(CallCtx* ctx, uint32_t kind, const ComArrayType* type,
                             const ArgCell::Value* value, com::SAFEARRAY** out, uint64_t r1,
                             uint64_t r2) override;
  com::HRESULT comStatusToHresult(CallCtx* ctx, uint64_t r1, uint64_t r2, uint32_t kind,
                                  Status status, uint64_t r3,
                                  const std::u16string_view* errorText) override;
  com::HRESULT comGetClassObject(const com::CLSID& clsid, const com::IID& iid,
                                 void** out) override;
  void setComTrace(StatusSink* sink, uint32_t level) override;

  void holdBinding(ComBinding* binding) override;
  void bindOwnContext(CallCtx* ctx) override;

 private:
  // The binding of `key` (a CompRef or a class object) with one more use, made when none lives.
  EngineBinding* bindingFor(CallCtx* ctx, const void* key, CompRef* ref,
                            RuxClassObject* classObject, size_t rows, bool* made);
  // A new or the living wrapper of `row` with one COM reference for the caller.
  Status wrapperFor(EngineBinding* binding, size_t row, ComWrapperNew make, void** out);
  // Ends the binding's component when the binding owns it, then frees the binding.
  void endBinding(CallCtx* ctx, EngineBinding* binding);
  // The called interface and the class name of the method `ctx` names, when a bound class has it;
  // else the name of the one class bound.
  void describeCall(const CallCtx* ctx, com::GUID* iid, std::u16string* source);

  Session* session_ = nullptr;
  ExecContext* execContext_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<const void*, EngineBinding*> bindings_;
  // Components whose binding ended them before their creation dropped its use: that use is all
  // comReleaseComponent has left to drop.
  std::unordered_set<CompRef*> endedBeforeCreator_;
  std::atomic<StatusSink*> traceSink_{nullptr};
  std::atomic<uint32_t> traceLevel_{0};
};

// The process's engine.
ComEngineObject* comEngineObject();

}  // namespace hq::rux

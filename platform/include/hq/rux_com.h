// The Rux runtime's COM engine as class modules and COM hosts see it: the tables a class module
// publishes on its class object, the records behind every COM object of a class (wrapper, inner
// record, binding), the connection points, the call request a COM method stub hands the invoker,
// and the engine's operations.
//
// A COM object of a class is a wrapper: the module's object whose vtable is the COM function
// table, holding its inner record; the inner record holds the COM reference count and the
// binding; the binding holds the component reference (or, for the class factory, the class
// object) and the engine. The engine makes wrappers from the class's interface map, so one
// engine serves every class module.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "hq/com/com_safearray.h"
#include "hq/com/com_types.h"
#include "hq/kernel.h"
#include "hq/rux.h"

namespace hq {

class RuxEngine;

// The engine's record behind the COM objects of one component (or class object). Counted by
// the engine; modules only read it.
struct ComBinding {
  RuxEngine* engine = nullptr;
  CompRef* compRef = nullptr;               // the component the objects expose, or null
  RuxClassObject* classObject = nullptr;    // its class (the class factory's only field)
};

// The inner record of one wrapper.
struct ComInner {
  uint32_t unused = 0;
  std::atomic<uint32_t> count{1};  // the COM reference count of the wrapper
  ComBinding* binding = nullptr;   // one use of the binding, the engine's to let go
  com::IUnknown* wrapper = nullptr;
  // Frees the wrapper object; the engine calls it from comDestroyWrapper.
  void (*destroyWrapper)(com::IUnknown* wrapper) = nullptr;
};

// The members every wrapper has after its vtable. A module's wrapper class derives from its COM
// interface first, then stores these, so `&inner` is reachable from the interface pointer.
struct ComWrapperFields {
  ComInner* inner = nullptr;
  std::atomic<com::ITypeInfo*> typeInfo{nullptr};  // filled by the first GetTypeInfo
};

// A wrapper for `inner` (which the engine made and fills in with the result); null when out of
// memory. The module sets inner->wrapper and inner->destroyWrapper.
using ComWrapperNew = com::IUnknown* (*)(ComInner* inner);

// One row of a class's COM interface map, and the class-factory row.
struct ComItfMapRow {
  const com::IID* iid = nullptr;  // null ends the map
  ComWrapperNew make = nullptr;
};

class ComConnPoint;

// What a connection point calls in the class module to deliver one event of its outgoing
// interface to the COM sinks advised on it. `method` is the event's method-descriptor index in
// the outgoing row (3, 4, 5); `kind` the delivery kind (1: the cells hold runtime strings and
// arrays the engine made for this delivery; 2: the same values, which the handler must convert
// in any case); `cells` carry the event's parameters in order (RUX_ARG_UUID, RUX_ARG_STRING,
// RUX_ARG_ARRAY of strings). The engine holds the connection point across the call.
struct ComCpHandlers {
  com::ULONG (*addRef)(ComConnPoint* point) = nullptr;
  com::ULONG (*release)(ComConnPoint* point) = nullptr;
  void (*deliver)(ComConnPoint* point, CallCtx* ctx, uint32_t method, uint32_t kind,
                  const ArgCell* cells, uint32_t count) = nullptr;
};

// One row of a class's connection-point table; a row whose outgoing interface is null ends it.
struct ComConnPointRow {
  const RuxUuid* eventSource = nullptr;  // the identifier the component's event source is made under
  const RuxUuid* outgoingIid = nullptr;  // the outgoing interface (FindConnectionPoint's IID)
  const ComCpHandlers* handlers = nullptr;
  RuxUuid sinkIid{};       // the COM sink interface a subscriber must offer
  uint64_t sinkEntries = 0;  // entries of a sink's function table, IUnknown's three included
};

// What a class module publishes on its class object for the engine.
struct ComClassTables {
  const ComItfMapRow* interfaces = nullptr;    // the dual interfaces, then the extra ones; a null row ends it
  const ComItfMapRow* classFactory = nullptr;  // one row
  const ComConnPointRow* connectionPoints = nullptr;
};

// A connection point the engine made for one outgoing interface of one component. Advise takes
// a sink that answers QueryInterface for the row's sinkIid (or the outgoing IID) and puts the
// engine's subscriber on the component's event source at sink index 4 while any COM sink is
// advised; cookies start at 1. The sink list is guarded by the point's own lock, which is never
// held while a sink is called.
class ComConnPoint : public com::IConnectionPoint {
 public:
  // The advised sinks in advise order, each with a reference of the caller's, taken under the
  // point's lock: at most `capacity` are written, the number advised is returned.
  virtual uint32_t snapshotSinks(com::IUnknown** out, uint32_t capacity) = 0;
  virtual ComBinding* binding() = 0;

 protected:
  ~ComConnPoint() = default;
};

// A COM method call as its stub hands it to the invoker: the call record holds the cells in
// their COM form (kind 2 a byte; kinds 13 and 33 the address of the stub's copy of the argument,
// a BSTR UUID text and a 64-bit integer; outputs the caller's pointers; everything else as
// passed). The invoker converts the cells, runs the class's invoke stub of `slot`, converts the
// outputs back and writes the HRESULT.
struct ComCallRequest {
  CompRef* compRef = nullptr;
  CallRecord* record = nullptr;
  com::IUnknown* wrapper = nullptr;
  const RuxMethodDescriptor* descriptor = nullptr;  // (row, index) of the method
  const RuxMethodDesc* method = nullptr;            // the slot's description
  size_t slot = 0;                                  // the class's invoke stub to run
};

// The element description comArrayToSafeArray is given: an array of `elementKind` elements
// (RUX_ARRAY_STRING, RUX_ARRAY_UUID, RUX_ARRAY_DATE_TIME, RUX_ARRAY_LOG_CONFIG).
struct ComArrayType {
  uint32_t kind = 0;         // the delivery kind
  uint32_t arrayType = 12;   // the type library's array kind
  uint32_t elementKind = RUX_ARRAY_STRING;
};

class RuxEngine {
 public:
  // Fields.
  virtual RuxSession* defaultSession() = 0;
  virtual ExecContext* execContext() = 0;  // where invokeCall runs COM calls ("COM MTA")
  virtual StatusSink* comTraceSink() = 0;  // may be null
  virtual uint32_t comTraceLevel() = 0;

  // Destroys a wrapper whose count reached 0: its object, its use of the binding, the record.
  virtual void comDestroyWrapper(CallCtx* ctx, ComInner* inner) = 0;                        // 35
  virtual void comReleaseBinding(CallCtx* ctx, ComBinding* binding) = 0;                    // 36
  // A binding of the component (the engine takes a use of the reference); null on failure.
  virtual ComBinding* comBindComponent(CallCtx* ctx, CompRef* ref) = 0;                     // 37
  // The COM object of the binding's class that offers `iid`, with one COM reference: *found 0
  // (and HQ_OK) when the class has no such interface. IUnknown and IDispatch give the first
  // dual interface's wrapper, so every interface pointer of an object answers the same IUnknown.
  virtual Status comQueryInterface(CallCtx* ctx, ComBinding* binding, const com::IID& iid,
                                   void** out, uint32_t* found) = 0;                         // 38
  // The connection point of the outgoing interface `iid` (or its sink IID), one per component
  // and interface, with one COM reference; *found 0 when the class has none.
  virtual Status comFindConnectionPoint(CallCtx* ctx, ComBinding* binding, const com::IID& iid,
                                        com::IConnectionPoint** out, uint32_t* found) = 0;  // 39
  // Drops the creator's use of a component a COM creation made.
  virtual void comReleaseComponent(CallCtx* ctx, CompRef* ref, uint32_t reserved) = 0;      // 47
  virtual void comDiscardComponent(CallCtx* ctx, CompRef* ref) = 0;                         // 48
  // S_OK when a COM creation may go on.
  virtual com::HRESULT comCreateCheck(CallCtx* ctx, uint64_t r1, uint64_t r2) = 0;          // 50
  // A COM string of a RUX_ARG_STRING cell value (kind as ComCpHandlers says).
  virtual Status comTextToBstr(CallCtx* ctx, uint32_t kind, const ArgCell::Value* value,
                               com::BSTR* out, uint64_t r1, uint64_t r2) = 0;                // 52
  // The 36-character text of a UUID ("xxxxxxxx-xxxx-..." in upper case, GUID field layout).
  virtual Status comUuidToBstr(CallCtx* ctx, const RuxUuid* uuid, com::BSTR* out) = 0;      // 56
  virtual Status comArrayToSafeArray(CallCtx* ctx, uint32_t kind, const ComArrayType* type,
                                     const ArgCell::Value* value, com::SAFEARRAY** out,
                                     uint64_t r1, uint64_t r2) = 0;                          // 58
  // The HRESULT of a Rux status, with the thread's error information set to an IErrorInfo whose
  // description is `errorText` when given and not empty, else the status's catalogue text.
  // HQ_OK gives S_OK and leaves the error information alone.
  virtual com::HRESULT comStatusToHresult(CallCtx* ctx, uint64_t r1, uint64_t r2, uint32_t kind,
                                          Status status, uint64_t r3,
                                          const std::u16string_view* errorText) = 0;         // 63

  // Activation, the only one there is: the class factory (IID_IClassFactory or IID_IUnknown)
  // of the class registered under `clsid` (RuxObjOps::registerClass) that published COM tables.
  // REGDB_E_CLASSNOTREG when none is.
  virtual com::HRESULT comGetClassObject(const com::CLSID& clsid, const com::IID& iid,
                                         void** out) = 0;
  // The trace level and sink of CreateInstance (0: nothing is posted).
  virtual void setComTrace(StatusSink* sink, uint32_t level) = 0;

 protected:
  ~RuxEngine() = default;
};

}  // namespace hq

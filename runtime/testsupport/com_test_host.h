// The host a class module's COM objects meet in a test: a kernel whose "COM MTA" attachments are
// counted and whose invokeCall records the request a COM method stub built (answering what the
// test sets), and a runtime extension whose session factory binds contexts of a recording
// session with a recording object table (COM creations, server locks, type libraries). Set
// hqKernel to the kernel; the engine is a RecordingComEngine.
#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "hq/host_task.h"
#include "hq/rux.h"
#include "hq/rux_com.h"
#include "runtime/testsupport/empty_kernel.h"

namespace hq::testing {

// The session of the contexts the test host binds: its flags as the test sets them, and the
// activities noted on it.
class ComTestSession final : public RuxSession {
 public:
  void addRef() override { ++uses; }
  void release() override { --uses; }
  RuxAuthorization* authorization() override { return nullptr; }
  const char16_t* userName(uint32_t* length) override {
    *length = 7;
    return u"comtest";
  }
  RuxSessionState* sessionState() override { return &state; }
  void noteActivityStart(uint32_t code, uint64_t, uint64_t, StatusSink*) override {
    std::lock_guard lock(mutex_);
    activities.push_back(code);
  }
  void noteActivityEnd() override { ++activityEnds; }

  RuxSessionState state;
  std::atomic<int> uses{0};
  std::vector<uint32_t> activities;  // codes of noteActivityStart, in order
  std::atomic<int> activityEnds{0};

 private:
  std::mutex mutex_;
};

// The session factory and the context and object tables of the contexts it binds.
class ComTestContexts final : public RuxSessionFactory, public RuxCtxOps, public RuxObjOps {
 public:
  Status bind(CallCtx* storage, uint64_t size, RuxFactoryCell*) override {
    if (bindStatus != HQ_OK) return bindStatus;
    if (!storage || size < sizeof(CallCtx)) return HQ_E_INVALID_ARG;
    *storage = CallCtx{};
    storage->ctxOps = this;
    storage->objOps = this;
    storage->session = &session;
    storage->kernel = hqKernel;
    session.addRef();
    ++binds;
    return HQ_OK;
  }

  // Context table: strings and arrays are plain allocations.
  void closeCtx(CallCtx*, RuxCtxOps*) override { ++closes; }
  Status newString(CallCtx*, uint32_t, uint32_t units, RuxString** out) override {
    auto* made = static_cast<RuxString*>(std::calloc(1, sizeof(RuxString) + (units + 1) * 2));
    if (!made) return HQ_E_NOMEM;
    made->byteCount = units * 2;
    *out = made;
    return HQ_OK;
  }
  void freeString(CallCtx*, uint32_t, RuxString* string) override { std::free(string); }
  void freeArray(CallCtx*, uint32_t, uint32_t withElements, uint32_t type, uint32_t,
                 RuxArray* array) override {
    if (!array) return;
    if (withElements && type == RUX_ARRAY_STRING)
      for (uint64_t i = 0; i < array->count; ++i) std::free(array->strings()[i]);
    std::free(array->elements);
    std::free(array);
  }
  Status newArray(CallCtx*, uint32_t, uint32_t type, uint32_t, uint64_t count,
                  RuxArray** out) override {
    auto* made = static_cast<RuxArray*>(std::calloc(1, sizeof(RuxArray)));
    if (!made) return HQ_E_NOMEM;
    made->count = count;
    made->type = type;
    made->elements = std::calloc(count ? count : 1, 16);
    *out = made;
    return HQ_OK;
  }
  Status resizeArray(CallCtx*, uint32_t, uint32_t, uint32_t, uint64_t, RuxArray**) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status queryInterfaceOut(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    return HQ_E_NOT_SUPPORTED;
  }

  // Object table: classes by identifier, COM creations and server locks as the test sets.
  Status createByClsid(CallCtx*, const RuxUuid*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status newCompRef(RuxClassObject*, CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status destroyCompRef(CallCtx*, CompRef*) override { return HQ_OK; }
  Status countComponent(CallCtx*, int32_t, void*) override { return HQ_OK; }
  Status registerComponent(CallCtx*, uint32_t, CompRef*) override { return HQ_OK; }
  Status registerClass(CallCtx*, const RuxUuid* id, RuxClassObject* cls) override {
    clsid = *id;
    classObject = cls;
    return HQ_OK;
  }
  Status unregisterClass(CallCtx*, const RuxUuid*) override {
    classObject = nullptr;
    return HQ_OK;
  }
  RuxClassObject* findClass(CallCtx*, const RuxUuid* id) override {
    return classObject && *id == clsid ? classObject : nullptr;
  }
  Status countServerLock(CallCtx*, int32_t change) override {
    std::lock_guard lock(mutex_);
    serverLocks.push_back(change);
    return HQ_OK;
  }
  // create when set; else createdRef with createStatus.
  Status createComponent(CallCtx* ctx, RuxClassObject* cls, CompRef** out) override {
    ++creates;
    if (create) return create(ctx, cls, out);
    *out = createStatus == HQ_OK ? createdRef : nullptr;
    return createStatus;
  }

  // Type libraries: the classes entered, and the one library every lookup answers (none: not
  // found), the catalogue too.
  Status addTypeLibClass(CallCtx*, const RuxClassDesc* cls) override {
    std::lock_guard lock(mutex_);
    entered.push_back(cls);
    return HQ_OK;
  }
  Status findTypeLib(CallCtx*, const RuxUuid*, const RuxTypeLib** out) override {
    *out = typeLib;
    return typeLib ? HQ_OK : HQ_E_RUX_TYPELIB_NOT_FOUND;
  }
  const RuxClassDesc* catalogueClass(CallCtx*, const RuxUuid* clsid) override {
    return typeLib ? typeLib->findClass(*clsid) : nullptr;
  }

  ComTestSession session;
  Status bindStatus = HQ_OK;
  std::atomic<int> binds{0};
  std::atomic<int> closes{0};
  RuxUuid clsid{};
  RuxClassObject* classObject = nullptr;
  std::vector<int32_t> serverLocks;  // countServerLock's changes, in order
  std::atomic<int> creates{0};
  CompRef* createdRef = nullptr;
  Status createStatus = HQ_OK;
  std::function<Status(CallCtx*, RuxClassObject*, CompRef**)> create;
  std::vector<const RuxClassDesc*> entered;  // addTypeLibClass's classes, in order
  const RuxTypeLib* typeLib = nullptr;

 private:
  std::mutex mutex_;
};

// The runtime extension the guard's binding loads: its session factory and COM engine.
class ComTestExtension final : public RuxExtension {
 public:
  explicit ComTestExtension(ComTestContexts& contexts) : contexts_(contexts) {}
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  RuxSessionFactory* sessionFactory(uint64_t, uint64_t, StatusSink*) override { return &contexts_; }
  RuxStatistics* statistics() override { return nullptr; }
  Status serveConnection(ByteStream*, const uint8_t*, size_t, const char16_t*, uint32_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  void endConnections() override {}
  Status openConnection(ByteStream*, const uint8_t*, size_t, const RuxUuid&, const char16_t*,
                        uint32_t, uint32_t, RuxPeerConnection**) override {
    return HQ_E_NOT_SUPPORTED;
  }
  void setServerHost(RuxServerHost*) override {}
  Status setMetadataServer(const RuxMetadataSettings&) override { return HQ_E_NOT_SUPPORTED; }
  RuxEngine* comEngine() override { return engine; }

  RuxEngine* engine = nullptr;

 private:
  ComTestContexts& contexts_;
};

// A COM call as invokeCall received it: the request, and copies of its record and cells.
struct ComInvokedCall {
  ExecContext* context = nullptr;
  ComCallRequest request;
  CallRecord record;
  std::vector<ArgCell> cells;
};

class ComTestKernel final : public EmptyKernel {
 public:
  ComTestKernel() : extension(contexts) {}

  ExtModuleHeader* hqExtLoad(const char16_t* name, uint32_t length, StatusSink*) override {
    if (std::u16string_view(name, length) != u"hqruxen") return nullptr;
    ++extensionLoads;
    return &extension;
  }
  StatusSink* statusSink() override { return sink; }
  ExecContext* hqExecCtxOpen(const char*, ExecRunner*) override { return comContext(); }
  HostTask* hqExecCtxAttach(ExecAttach*, StatusSink*, const char* name) override {
    ++attaches;
    lastContextName = name;
    return attachFails ? nullptr : &task_;
  }
  void hqExecCtxDetach(ExecAttach*) override { ++detaches; }
  // Records the call (onInvoke sees the request while the stub's cells are alive) and answers
  // invokeAnswer.
  void invokeCall(ExecContext* context, void* request, uint32_t* result, uint64_t,
                  uint64_t) override {
    auto* req = static_cast<ComCallRequest*>(request);
    ComInvokedCall call{context, *req, *req->record, {}};
    call.cells.assign(req->record->cells, req->record->cells + req->record->argCount);
    if (onInvoke) onInvoke(*req);
    {
      std::lock_guard lock(mutex_);
      invoked.push_back(std::move(call));
    }
    *result = static_cast<uint32_t>(invokeAnswer);
  }

  // The execution context the engine hands out for COM calls.
  ExecContext* comContext() { return reinterpret_cast<ExecContext*>(&contextToken_); }

  ComTestContexts contexts;
  ComTestExtension extension;
  StatusSink* sink = nullptr;
  std::atomic<int> extensionLoads{0};
  std::atomic<int> attaches{0};
  std::atomic<int> detaches{0};
  std::atomic<const char*> lastContextName{nullptr};
  bool attachFails = false;
  std::vector<ComInvokedCall> invoked;
  com::HRESULT invokeAnswer = com::S_OK;
  std::function<void(const ComCallRequest&)> onInvoke;

 private:
  class Task final : public HostTask {
   public:
    Status hqTaskWait(uint32_t, HostEvent**, void*, uint8_t, int32_t) override {
      return HQ_E_NOT_SUPPORTED;
    }
  };
  Task task_;
  int contextToken_ = 0;
  std::mutex mutex_;
};

}  // namespace hq::testing

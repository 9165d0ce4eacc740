// Doubles of the administration adapter's tests: objects of other processes that bindUri reaches
// by URI (hatchers, members, a parent's cluster object), a call context whose runtime makes real
// strings and arrays and counts what is left, a session whose permission and caller the test sets,
// and a cluster class whose components record their init record and their end.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hq/cluster_admin.h"
#include "hq/host_map.h"
#include "hq/rux.h"
#include "hq/rux_remote.h"
#include "runtime/rux/admin_objects.h"

namespace hq::testing {

inline std::string uuidKey(const RuxUuid& uuid) { return std::string(reinterpret_cast<const char*>(uuid.bytes), 16); }

// An object of another process: a method handler per interface it offers.
class FakeObject {
 public:
  using Method = std::function<Status(uint16_t index, RuxRemoteValue* values, uint32_t count)>;
  void offer(const RuxUuid& iid, Method method) { interfaces[uuidKey(iid)] = std::move(method); }
  std::map<std::string, Method> interfaces;
};

// References to FakeObjects, counted: `live` is what was handed out and not released.
class FakeRefs {
 public:
  std::atomic<int> live{0};
  std::atomic<int> calls{0};
  RuxInterface* make(FakeObject* object, const RuxUuid& iid);
};

class FakeRef final : public RuxRemoteInterface {
 public:
  FakeRef(FakeRefs* refs, FakeObject* object, const RuxUuid& iid) : refs_(refs), object_(object), iid_(iid) {
    ++refs_->live;
  }
  Status addRef(CallCtx*, uint32_t*) override {
    ++uses_;
    ++refs_->live;
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t*) override {
    --refs_->live;
    if (--uses_ == 0) delete this;
    return HQ_OK;
  }
  RuxRemoteInterface* asRemote() override { return this; }
  const RuxUuid& interfaceId() const override { return iid_; }
  Status query(CallCtx*, const RuxUuid& iid, RuxRemoteInterface** out, uint32_t timeoutMs) override {
    *out = nullptr;
    if (timeoutMs == 0) return HQ_E_INVALID_ARG;  // every call of the adapter is bounded
    if (!object_->interfaces.count(uuidKey(iid))) return HQ_E_RUX_NO_INTERFACE;
    *out = new FakeRef(refs_, object_, iid);
    return HQ_OK;
  }
  Status call(CallCtx*, uint16_t index, RuxRemoteValue* values, uint32_t count, uint32_t timeoutMs,
              RuxRemoteFault*) override {
    if (timeoutMs == 0) return HQ_E_INVALID_ARG;
    ++refs_->calls;
    return object_->interfaces.at(uuidKey(iid_))(index, values, count);
  }

 private:
  FakeRefs* refs_;
  FakeObject* object_;
  RuxUuid iid_;
  std::atomic<int> uses_{1};
};

inline RuxInterface* FakeRefs::make(FakeObject* object, const RuxUuid& iid) { return new FakeRef(this, object, iid); }

// What a component of the test's cluster class was given and how it ended.
struct FakeComponent {
  ClusterInitRecord record{};
  RuxInterface* wrapped = nullptr;  // the component's own use of the wrapped object
  int terminated = 0;
  bool released = false;
};

// A cluster class (ClusterServer or ClusterSession): its components keep a use of what they wrap,
// register themselves in "ClusterAdminObjs" like the real classes, and count their ends.
class FakeClusterClass final : public RuxClassObject {
 public:
  explicit FakeClusterClass(uint32_t kind) : kind_(kind) {}
  Status init(CompRef* ref, CallCtx* ctx, void* initRecord) override {
    auto* component = static_cast<FakeComponent*>(ref->component);
    component->record = *static_cast<ClusterInitRecord*>(initRecord);
    component->wrapped = component->record.wrapped;
    if (component->wrapped) component->wrapped->addRef(ctx, nullptr);
    if (HostMap* map = component->record.adminObjects) return hqAdminObjectAdd(map, ctx, kind_, ref);
    return HQ_OK;
  }
  Status classNew(CallCtx*, CompRef** out) override {
    auto* ref = new CompRef;
    ref->classObject = this;
    auto* component = new FakeComponent;
    ref->component = component;
    *out = ref;
    std::lock_guard lock(mutex);
    made.push_back({ref, component});
    return HQ_OK;
  }
  Status finalRelease(CallCtx* ctx, CompRef* ref) override {
    end(ctx, ref);
    ref->useCount.fetch_sub(1);
    return HQ_OK;
  }
  Status terminate(CallCtx* ctx, CompRef* ref) override {
    ++static_cast<FakeComponent*>(ref->component)->terminated;
    end(ctx, ref);
    return HQ_OK;
  }
  Status queryInterface(CompRef* ref, CallCtx*, const RuxUuid*, RuxInterface** out) override {
    ref->useCount.fetch_add(1);
    *out = reinterpret_cast<RuxInterface*>(ref);  // stands for the handed-out interface
    return HQ_OK;
  }

  // The component is over: what it wraps is let go once.
  void end(CallCtx* ctx, CompRef* ref) {
    auto* component = static_cast<FakeComponent*>(ref->component);
    if (component->released) return;
    component->released = true;
    if (component->wrapped) component->wrapped->release(ctx, nullptr);
  }

  ~FakeClusterClass() {
    for (auto& [ref, component] : made) {
      delete component;
      delete ref;
    }
  }

  std::mutex mutex;
  std::vector<std::pair<CompRef*, FakeComponent*>> made;

 private:
  uint32_t kind_;
};

// The runtime's tables for the adapter's calls: strings and arrays on the heap (counted), bindUri
// by URI to the test's objects, createByClsid of the test's two cluster classes, and a session
// whose user, caller and administer permission the test sets.
class AdapterRuntime final : public RuxCtxOps, public RuxObjOps, public RuxCallStatus, public RuxSession,
                             public RuxAuthorization {
 public:
  AdapterRuntime() {
    ctx.ctxOps = this;
    ctx.objOps = this;
    ctx.callStatus = this;
    ctx.session = this;
  }
  ~AdapterRuntime() = default;

  // RuxCtxOps
  void closeCtx(CallCtx*, RuxCtxOps*) override {}
  Status newString(CallCtx*, uint32_t, uint32_t units, RuxString** out) override {
    void* block = std::calloc(1, sizeof(RuxString) + (size_t(units) + 1) * sizeof(char16_t));
    *out = new (block) RuxString{units * 2};
    ++strings;
    return HQ_OK;
  }
  void freeString(CallCtx*, uint32_t, RuxString* string) override {
    if (!string) return;
    --strings;
    std::free(string);
  }
  void freeArray(CallCtx* c, uint32_t, uint32_t withElements, uint32_t, uint32_t, RuxArray* array) override {
    if (!array) return;
    if (withElements && array->type == RUX_ARRAY_STRING)
      for (uint64_t i = 0; i < array->count; ++i) freeString(c, 1, array->strings()[i]);
    std::free(array->elements);
    delete array;
    --arrays;
  }
  Status newArray(CallCtx*, uint32_t, uint32_t type, uint32_t, uint64_t count, RuxArray** out) override {
    *out = new RuxArray{count, std::calloc(count ? count : 1, elementSize(type)), type};
    ++arrays;
    return HQ_OK;
  }
  Status resizeArray(CallCtx*, uint32_t, uint32_t, uint32_t, uint64_t, RuxArray**) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status queryInterfaceOut(CompRef* ref, CallCtx* c, const RuxUuid* iid, RuxInterface** out) override {
    return ref->classObject->queryInterface(ref, c, iid, out);
  }
  Status bindUri(CallCtx*, const char16_t* uri, uint32_t uriLength, const char16_t* credentials,
                 uint32_t credentialsLength, const RuxBindOptions* options, RuxRemoteInterface** out) override {
    std::lock_guard lock(mutex);
    binds.emplace_back(uri, uriLength);
    boundCredentials.emplace_back(credentials ? std::u16string(credentials, credentialsLength) : std::u16string());
    *out = nullptr;
    if (!options || options->timeoutMs == 0) return HQ_E_INVALID_ARG;
    auto found = objects.find(std::u16string(uri, uriLength));
    if (found == objects.end()) return HQ_E_NONE_AVAILABLE;
    *out = static_cast<RuxRemoteInterface*>(refs.make(found->second, clusteradmin::kHatcherInformation2));
    return HQ_OK;
  }

  // RuxObjOps
  Status createByClsid(CallCtx* c, const RuxUuid* clsid, CompRef** out) override {
    ++creates;
    if (*clsid == clusteradmin::kClusterServerClass) return servers.classNew(c, out);
    if (*clsid == clusteradmin::kClusterSessionClass) return sessions.classNew(c, out);
    return HQ_E_RUX_CLASS_NOT_REGISTERED;
  }
  Status newCompRef(RuxClassObject*, CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status destroyCompRef(CallCtx*, CompRef*) override {
    ++destroyedRefs;
    return HQ_OK;
  }
  Status countComponent(CallCtx*, int32_t, void*) override { return HQ_OK; }
  Status registerComponent(CallCtx*, uint32_t, CompRef*) override { return HQ_OK; }
  Status registerClass(CallCtx*, const RuxUuid*, RuxClassObject*) override { return HQ_OK; }
  Status unregisterClass(CallCtx*, const RuxUuid*) override { return HQ_OK; }

  // RuxCallStatus
  Status failCall(CallCtx*, Status code, uint64_t, uint32_t, uint64_t) override {
    std::lock_guard lock(mutex);
    failed.push_back(code);
    return code;
  }
  Status raiseException(CallCtx*, uint32_t) override { return HQ_E_NOT_SUPPORTED; }

  // RuxSession
  void addRef() override {}
  void release() override {}
  RuxAuthorization* authorization() override { return this; }
  const char16_t* userName(uint32_t* length) override {
    *length = uint32_t(user.size());
    return user.data();
  }
  RuxCaller caller() override { return callerKind; }

  // RuxAuthorization
  Status authorizeCall(CallCtx*, uint8_t* isAdministrator, RuxSession*) override {
    *isAdministrator = 0;
    return HQ_OK;
  }
  Status checkPermission(CallCtx*, uint32_t permission, RuxString** references, uint32_t* count) override {
    asked.emplace_back(references[0]->text(), references[0]->units());
    askedPermission = permission;
    if (!administer) *count = 0;
    return HQ_OK;
  }

  static size_t elementSize(uint32_t type) {
    switch (type) {
      case RUX_ARRAY_STRING: return sizeof(RuxString*);
      case RUX_ARRAY_UUID: return sizeof(RuxUuid);
      case RUX_ARRAY_DATE_TIME: return sizeof(double);
      default: return sizeof(int32_t);
    }
  }

  CallCtx ctx;
  std::mutex mutex;
  FakeRefs refs;
  std::map<std::u16string, FakeObject*> objects;  // by URI
  std::vector<std::u16string> binds;
  std::vector<std::u16string> boundCredentials;
  FakeClusterClass servers{CLUSTER_ADMIN_SERVER};
  FakeClusterClass sessions{CLUSTER_ADMIN_SESSION};
  std::atomic<int> creates{0};
  std::atomic<int> destroyedRefs{0};
  std::atomic<int> strings{0};
  std::atomic<int> arrays{0};
  std::vector<Status> failed;
  std::u16string user = u"admin";
  RuxCaller callerKind{RuxCallerKind::login};
  bool administer = true;
  std::vector<std::u16string> asked;
  uint32_t askedPermission = 0;
};

}  // namespace hq::testing

// What the tests of the class's slots share: a host kernel, the App, ARM and class loggers
// recording over its default logger, a component with its lock, the runtime's side of a call
// (session, call status, objects, arrays) and the class's dispatch to the test's implementations,
// which the invoke stubs reach.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/class/invoke_stubs.h"
#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/tests/recording_logger.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "runtime/testsupport/fixed_session.h"

namespace hq::testing {

// A runtime string that lives as long as the test program.
inline RuxString* lasting(std::u16string_view text) {
  auto* s = static_cast<RuxString*>(::operator new(sizeof(RuxString) + 2 * (text.size() + 1)));
  s->byteCount = static_cast<uint32_t>(2 * text.size());
  text.copy(s->text(), text.size());
  s->text()[text.size()] = 0;
  return s;
}

// A method's failure code (-2134916338 as a RETURN trace shows it).
inline constexpr Status kFailure = 0x80bfc30e;

// The runtime's answer for a failed call: the code itself, so the test sees which one.
class AnsweringCallStatus final : public RuxCallStatus {
 public:
  Status failCall(CallCtx*, Status code, uint64_t, uint32_t, uint64_t) override { return code; }
  Status raiseException(CallCtx*, uint32_t marker) override { return marker; }
};

class Objects final : public RuxObjOps {
 public:
  Status createByClsid(CallCtx*, const RuxUuid*, CompRef**) override { return HQ_OK; }
  Status newCompRef(RuxClassObject*, CallCtx*, CompRef**) override { return HQ_OK; }
  Status destroyCompRef(CallCtx*, CompRef*) override { return HQ_OK; }
  Status countComponent(CallCtx*, int32_t, void*) override { return HQ_OK; }
  Status registerComponent(CallCtx*, uint32_t, CompRef*) override { return HQ_OK; }
  Status registerClass(CallCtx*, const RuxUuid*, RuxClassObject*) override { return HQ_OK; }
  Status unregisterClass(CallCtx*, const RuxUuid*) override { return HQ_OK; }
};

// The runtime's arrays as far as the skeleton makes and frees them: the element types of each,
// and a status that refuses the making when the test sets one.
class Arrays final : public RuxCtxOps {
 public:
  void closeCtx(CallCtx*, RuxCtxOps*) override {}
  Status newString(CallCtx*, uint32_t, uint32_t, RuxString**) override { return HQ_E_NOMEM; }
  void freeString(CallCtx*, uint32_t, RuxString*) override {}
  void freeArray(CallCtx*, uint32_t, uint32_t, uint32_t type, uint32_t, RuxArray* a) override {
    freed.push_back(type);
    delete a;
  }
  Status newArray(CallCtx*, uint32_t, uint32_t type, uint32_t, uint64_t count,
                  RuxArray** out) override {
    if (refuse) return refuse;
    made.push_back(type);
    *out = new RuxArray{count, nullptr, type};
    return HQ_OK;
  }
  Status resizeArray(CallCtx*, uint32_t, uint32_t, uint32_t, uint64_t, RuxArray**) override {
    return HQ_E_NOMEM;
  }
  Status queryInterfaceOut(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    return HQ_E_NOMEM;
  }
  Status refuse = HQ_OK;
  std::vector<uint32_t> made, freed;
};

// The class's dispatch with the test's loggers and implementations.
class Skeletons final : public ShtcSlots {
 public:
  Status dispatch(CompRef* ref, CallCtx* ctx, uint32_t slot, const RuxMethodDescriptor*,
                  ArgCell* args) override {
    return shtcSkeleton(loggers, impl, slot, ref, ctx, args);
  }
  ShtcLoggers loggers;
  std::array<ShtcImplementation, 48> impl{};
};

// The loggers' levels are the test's to set; every slot reaches `implementation`.
class SlotFixture : public ::testing::Test {
 protected:
  explicit SlotFixture(ShtcImplementation implementation, std::u16string user = u"alice")
      : session(std::move(user)) {
    skeletons.impl.fill(implementation);
  }

  void SetUp() override {
    kernel = createHostKernel(KernelConfig{});
    ASSERT_TRUE(kernel);
    hqKernel = kernel.get();
    Logger* real = hqKernel->loggerService()->defaultLogger();
    app = std::make_unique<hq::RecordingLogger>("app", real, &records);
    arm = std::make_unique<hq::RecordingLogger>("arm", real, &records);
    classApp = std::make_unique<hq::RecordingLogger>("class", real, &records);
    skeletons.loggers.classApp = skeletons.loggers.classArm = classApp.get();
    skeletons.loggers.app.fill(app.get());
    skeletons.loggers.arm.fill(arm.get());
    shtcInvokeStubsUse(&skeletons);
    LockAttrs attrs;
    component.lock = hqKernel->hqLockCreate(&attrs, nullptr, "woisem");
    component.compRef = &compRef;
    compRef.component = &component;
    ctx.session = &session;
    ctx.callStatus = &callStatus;
    ctx.objOps = &objects;
    ctx.ctxOps = &arrays;
    ctx.sink = hqKernel->statusSink();
  }
  void TearDown() override {
    shtcInvokeStubsUse(nullptr);
    component.lock->release();
    hqKernel = nullptr;
  }

  // Straight into the skeleton, as the class's dispatch calls it.
  Status skeleton(uint32_t slot, ArgCell* cells) {
    return shtcSkeleton(skeletons.loggers, skeletons.impl, slot, &compRef, &ctx, cells);
  }
  std::vector<hq::Record> appRecords() const {
    std::vector<hq::Record> out;
    std::copy_if(records.begin(), records.end(), std::back_inserter(out),
                 [](const hq::Record& r) { return r.logger == "app"; });
    return out;
  }
  std::u16string pointerText(const void* p) {
    return hqLogFormat(hqKernel->loggerService()->defaultLogger(), u"%p", 2, p);
  }

  KernelHandle kernel;
  std::vector<hq::Record> records;
  std::unique_ptr<hq::RecordingLogger> app, arm, classApp;
  Skeletons skeletons;
  Component component;
  CompRef compRef;
  FixedSession session;
  AnsweringCallStatus callStatus;
  Objects objects;
  Arrays arrays;
  CallCtx ctx;
};

}  // namespace hq::testing

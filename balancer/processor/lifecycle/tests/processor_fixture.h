// A processor made by the module entry's work on a real kernel, whose module folder is the
// build's: the extensions it keeps are the real ones.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "balancer/processor/lb_processor_impl.h"
#include "hq/extension.h"
#include "hq/host_lock.h"
#include "hq/identity_service.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {

// The host's identity service as the processor asks it: its information record only.
class TestIdentity final : public IdentityService {
 public:
  Status hqIdLogon(uint32_t, const LogonRecord*, uint32_t, StatusSink*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status hqIdCallerCred(SecurityCredential**, StatusSink*) override { return HQ_E_NOT_SUPPORTED; }
  void hqIdRevert() override {}
  Status hqIdCurrentName(char16_t*, uint32_t*, char16_t*, uint32_t*, uint32_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status hqIdInfo(uint8_t info[16], StatusSink*) override {
    for (int i = 0; i < 16; ++i) info[i] = 0;
    info[0] = firstByte;
    return infoStatus;
  }

  uint8_t firstByte = 0;
  Status infoStatus = HQ_OK;
};

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeKernel();
    processor = static_cast<LbProcessorImpl*>(lbProcessorCreate(&context_));
    ASSERT_NE(processor, nullptr);
  }
  void TearDown() override {
    if (processor) processor->destroy();
    processor = nullptr;
    hqRuxSessionFactoryForget();
    hqKernel = nullptr;
    kernel_.reset();
  }

  void makeKernel() {
    KernelConfig config;
    config.rootLevel = LOG_OFF;
    kernel_ = createHostKernel(config);
    ASSERT_TRUE(kernel_);
    hqKernel = kernel_.get();
    kernel_->setIdentityService(&identity);
    context_ = ExtContext{kernel_.get(), nullptr, "hqbalancer"};
  }

  // The state a start would have reached, without clusters.
  void setState(uint32_t state) {
    processor->stateLock->hqLockAcquire(1, 1);
    processor->state = state;
    processor->stateLock->hqLockRelease();
  }

  // The processor registered under "LBPROCESSOR.HANDLE", or null.
  LbProcessor* registered() {
    LbProcessor* found = nullptr;
    uint64_t size = sizeof(found);
    if (kernel_->hqNamedValueGet(u"LBPROCESSOR.HANDLE", 18, HQ_NV_POINTER, &found, &size) != HQ_OK)
      return nullptr;
    return found;
  }

  HostKernel* kernel() { return kernel_.get(); }

  TestIdentity identity;
  KernelHandle kernel_;
  ExtContext context_{};
  LbProcessorImpl* processor = nullptr;
};

}  // namespace hq::testing

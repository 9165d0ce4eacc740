// A real kernel for the runtime's tests, and contexts bound to sessions of chosen users the way a
// transport binds the contexts of the calls it receives.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/kernel_factory.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/session.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {

class RuntimeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = createHostKernel(kernelConfig());
    ASSERT_TRUE(kernel);
    hqKernel = kernel.get();
  }
  void TearDown() override {
    hqKernel = nullptr;
    kernel.reset();
  }
  virtual KernelConfig kernelConfig() { return {}; }
  // A context in a session of `user`; end it with hqRuxCtxEnd.
  CallCtx contextOf(const std::string& user) {
    CallCtx ctx;
    rux::Session* session = rux::Session::create(user);
    EXPECT_NE(session, nullptr);
    if (session) rux::bindContext(&ctx, session, true);
    return ctx;
  }

  KernelHandle kernel;
};

}  // namespace hq::testing

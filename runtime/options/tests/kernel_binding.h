// Binds this module's frame to a real kernel (for its national-language service), or to none.
#pragma once

#include <gtest/gtest.h>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"

namespace hq {

class KernelBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    hqKernel = kernel_.get();
  }
  void TearDown() override { hqKernel = nullptr; }
  void unbind() { hqKernel = nullptr; }

 private:
  KernelHandle kernel_;
};

}  // namespace hq

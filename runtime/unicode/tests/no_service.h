// A fixture without a kernel, hence without a national-language service: only the built-in tables
// answer.
#pragma once

#include <gtest/gtest.h>

#include "runtime/frame/module_frame.h"

namespace hq {

class NoService : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = hqKernel;
    hqKernel = nullptr;
  }
  void TearDown() override { hqKernel = saved_; }

 private:
  HostKernel* saved_ = nullptr;
};

}  // namespace hq

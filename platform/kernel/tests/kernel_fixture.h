// A kernel per test, logging to a file of the test's own so records can be read back.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/kernel/kernel_factory.h"
#include "platform/kernel/status_sink_impl.h"

namespace hq::test {

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { makeKernel(); }
  void TearDown() override {
    kernel_.reset();
    std::filesystem::remove_all(dir_);
  }

  void makeKernel() {
    kernel_.reset();
    if (config_.logFile.empty()) config_.logFile = (dir_ / "kernel.log").string();
    kernel_ = createHostKernel(config_);
    ASSERT_TRUE(kernel_);
  }

  // The log as written so far: what the writer still gathers is written first.
  std::string logText() const {
    flushLogWriters();
    std::ifstream in(config_.logFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  KernelStatusSink& defaultSink() { return dynamic_cast<KernelStatusSink&>(*kernel_->statusSink()); }

  static std::filesystem::path makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hqkt-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
  }

  std::filesystem::path dir_ = makeTempDir();
  KernelConfig config_;
  KernelHandle kernel_;
};

inline void postMsg(StatusSink* sink, uint32_t severity, uint32_t msgId, ...) {
  va_list args;
  va_start(args, msgId);
  sink->hqSinkPostMsgV(severity, msgId, args);
  va_end(args);
}

inline void postText(StatusSink* sink, uint32_t severity, const char16_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  sink->hqSinkPostTextV(severity, fmt, 0, args);
  va_end(args);
}

}  // namespace hq::test

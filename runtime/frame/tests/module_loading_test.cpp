// Loads the sample modules by name through a real kernel: each keeps its own hqKernel, reports
// its versions and logs into the kernel's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/tests/modules/sample_module.h"

namespace hq {
namespace {

// Loads a sample module by name through the given kernel; null means the load failed. The cast is
// not checked at run time, so the name must belong to a module whose entry returns a SampleModule.
SampleModule* loadSample(HostKernel* kernel, const char16_t* name) {
  std::u16string text(name);
  return static_cast<SampleModule*>(
      kernel->hqExtLoad(text.data(), static_cast<uint32_t>(text.size()), kernel->statusSink()));
}

class ModuleLoading : public ::testing::Test {
 protected:
  // Runs after tests without a log file as well; unlink then just fails, and its result is not
  // used.
  void TearDown() override { unlink(logPath_.c_str()); }

  KernelHandle makeKernel(bool toFile) {
    KernelConfig config;
    config.rootLevel = LOG_INFO;
    if (toFile) config.logFile = logPath_;
    return createHostKernel(config);
  }
  std::string logText() {
    std::ifstream in(logPath_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // The process id keeps test processes running at the same time from sharing, or deleting, one
  // another's log.
  std::string logPath_ = ::testing::TempDir() + "frame_modules_" + std::to_string(getpid()) + ".log";
};

TEST_F(ModuleLoading, SampleReportsVersionsAndItsRecord) {
  KernelHandle kernel = makeKernel(false);
  SampleModule* sample = loadSample(kernel.get(), u"hqsample1");
  ASSERT_NE(sample, nullptr);
  uint64_t version = 0, release = 0, modification = 0;
  EXPECT_EQ(sample->getVersion(&version, &release, &modification), HQ_OK);
  EXPECT_EQ(version, 7u);
  EXPECT_EQ(release, 1u);
  VersionRecord record{};
  EXPECT_EQ(sample->readVersionRecord(&record), HQ_OK);
  EXPECT_STREQ(record.versionWord, "version");
  EXPECT_STREQ(record.separator, "::");
  // The unused words start at slot 17, so index 8 is slot 25, the last of the record.
  EXPECT_EQ(record.unused[8], nullptr);
  // Released while the kernel handle is still alive; the handle is a local and goes away at the
  // end of the test.
  sample->release();
}

// Were the modules' frames merged by symbol interposition, the second hand-over would overwrite
// the first module's table, and both would show this program's cell.
TEST_F(ModuleLoading, EachModuleKeepsItsOwnKernelTable) {
  KernelHandle first = makeKernel(false);
  KernelHandle second = makeKernel(false);
  // The value is kept before loading so that the last check can show that neither hand-over
  // touched this program's own cell.
  HostKernel* const ours = hqKernel;
  SampleModule* one = loadSample(first.get(), u"hqsample1");
  SampleModule* two = loadSample(second.get(), u"hqsample2");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  // The addresses are compared first: separate cells are what lets each module hold a different
  // kernel. The values then show that each hand-over landed in the cell of the module it was meant
  // for.
  EXPECT_NE(one->kernelCell(), two->kernelCell());
  EXPECT_NE(one->kernelCell(), &hqKernel);
  EXPECT_EQ(*one->kernelCell(), first.get());
  EXPECT_EQ(*two->kernelCell(), second.get());
  EXPECT_EQ(hqKernel, ours);
  one->release();
  two->release();
}

TEST_F(ModuleLoading, ModulesLogThroughTheKernel) {
  {
    // The inner block releases both modules and then drops the kernel handle before the log file
    // is read, so the text is checked after logging has ended.
    KernelHandle kernel = makeKernel(true);
    SampleModule* one = loadSample(kernel.get(), u"hqsample1");
    SampleModule* two = loadSample(kernel.get(), u"hqsample2");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    one->logRecord(LOG_INFO, 1);
    two->logRecord(LOG_ERROR, 2);
    one->logRecord(LOG_DEBUG, 3);  // below the root level: never written
    one->release();
    two->release();
  }
  std::string log = logText();
  EXPECT_NE(log.find("sample hqsample1 record 1"), std::string::npos) << log;
  EXPECT_NE(log.find("sample hqsample2 record 2"), std::string::npos) << log;
  EXPECT_EQ(log.find("record 3"), std::string::npos) << log;
  // The record carries the path of the source that logged it, here the module's file and not this
  // test's.
  EXPECT_NE(log.find("sample_module.cpp"), std::string::npos) << log;
}

}  // namespace
}  // namespace hq

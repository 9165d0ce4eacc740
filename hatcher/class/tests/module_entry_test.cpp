// The module hqhatcher as a host loads it: its entry finds the class's entry in the runtime's
// type library, keeps it in the class object and says so at DEBUG on the class logger.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "hatcher/class/server_hatcher_desc.h"
#include "hq/hqhatcher.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/temp_file.h"

namespace hq {
namespace {

TEST(HatcherModuleEntry, KeepsTheClassEntryOfTheTypeLibraryAndSaysItAtDebug) {
  testing::TempFile log;
  KernelConfig config;
  config.logFile = log.path();
  config.loggerLevels = {{"App.ServerHatcher", LOG_DEBUG}};
  KernelHandle kernel = createHostKernel(config);
  ASSERT_TRUE(kernel);
  auto* module = static_cast<HatcherClassModule*>(
      kernel->hqExtLoad(u"hqhatcher", 9, kernel->statusSink()));
  ASSERT_NE(module, nullptr);
  RuxClassMetadata metadata = module->classObject(0)->metadata();
  ASSERT_NE(metadata.library, nullptr);
  EXPECT_EQ(metadata.library->libraryId(),
            ruxUuidFromText("57CCF9E0-4A9E-4B72-BC5A-3A8CB8938883"));
  // The module's own copy of the description: the same class, multi-user, version 1.4.
  ASSERT_NE(metadata.info, nullptr);
  EXPECT_EQ(metadata.info->clsid, kServerHatcherClass.clsid);
  EXPECT_EQ(metadata.library->findClass(kServerHatcherClass.clsid), metadata.info);
  EXPECT_TRUE(metadata.info->multiUser);
  uint64_t major = 0, minor = 0, modification = 9;
  EXPECT_EQ(module->getApiVersion(&major, &minor, &modification), HQ_OK);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 4u);
  EXPECT_EQ(modification, 0u);
  module->release();

  flushLogWriters();
  std::ifstream in(log.path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Rux load component metadata - ServerHatcher: majorVersion=1, "
                            "minorVersion=4, majorUUID=508D498F-43ED-49B5-AFF9-0480C4505B46, "
                            "minorUUID=149952FC-CE21-4364-91A5-A5FC67FC9F36"),
            std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace hq

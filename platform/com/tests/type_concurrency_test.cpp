// Type libraries are shared by every COM thread of the process: callers load, look up and invoke
// while a module registers another library.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/tests/type_test_recorder.h"

namespace hq::com::test {
namespace {

TEST(TypeConcurrencyTest, CallersShareLibrariesWhileOthersRegister) {
  comRegisterTypeLib(&kRecorderLibrary);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  threads.emplace_back([] {
    // Libraries of their own ids, one version each.
    static ComTypeLibDesc descs[kRounds];
    // The descriptors are static, so the addresses registered here stay valid after this thread
    // ends.
    for (int i = 0; i < kRounds; ++i) {
      descs[i].libid = guidFromText("6A0F3E56-9C1B-4D7E-8B21-3F4C5D6E7A80");
      // Versions run from 1 to 200, so kRounds itself names the last one, which is loaded after
      // the joins.
      descs[i].major = static_cast<WORD>(i + 1);
      descs[i].name = "Later";
      EXPECT_EQ(comRegisterTypeLib(&descs[i]), S_OK);
    }
  });
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      RecorderObject recorder;
      for (int i = 0; i < kRounds; ++i) {
        ITypeLib* lib = nullptr;
        // A failed ASSERT returns from the lambda, which ends this thread but not the whole test.
        ASSERT_EQ(LoadRegTypeLib(kRecorderLibid, 1, 0, 0, &lib), S_OK);
        ITypeInfo* info = nullptr;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(kRecorderIid, &info), S_OK);
        // `info` is used after this release, so it must not depend on the caller's reference to
        // the library.
        lib->Release();
        VARIANT args[2];
        VariantInit(&args[0]);
        // Arguments go last first: the count 2 comes before the text "ab". Echo then gives "abab",
        // hence the length of 4 below.
        args[0].vt = VT_I4;
        args[0].lVal = 2;
        VariantInit(&args[1]);
        args[1].vt = VT_BSTR;
        args[1].bstrVal = SysAllocString(u"ab");
        DISPPARAMS params{args, nullptr, 2, 0};
        ComVariant result;
        EXPECT_EQ(info->Invoke(static_cast<ComRecorder*>(&recorder), kEchoId, DISPATCH_METHOD,
                               &params, &result, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(SysStringLen(result.bstrVal), 4u);
        // Invoke leaves the arguments with the caller, so the string is freed here. The number in
        // args[0] owns nothing.
        VariantClear(&args[1]);
        info->Release();
      }
    });
  // After the joins the registrations are finished, so the load below cannot run ahead of them.
  for (std::thread& t : threads) t.join();
  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadRegTypeLib(guidFromText("6A0F3E56-9C1B-4D7E-8B21-3F4C5D6E7A80"), kRounds, 0, 0,
                           &lib),
            S_OK);
  lib->Release();
}

}  // namespace
}  // namespace hq::com::test

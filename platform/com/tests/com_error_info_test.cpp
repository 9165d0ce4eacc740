/*
 * Tests the error info object made by comNewErrorInfo() and the slot each thread has behind
 * SetErrorInfo() and GetErrorInfo(). Setting adds a reference for the thread; getting passes that
 * reference to the caller and empties the slot. The counts returned by Release() show who still
 * holds an object. Every test leaves the main thread's slot empty, which later tests rely on.
 */
#include <gtest/gtest.h>

#include <thread>

#include "hq/com/com_error_info.h"
#include "hq/com/com_strings.h"

namespace hq::com {
namespace {

constexpr IID kCalled = guidFromText("B82CABC0-E34A-4E83-909F-D85E56C536EA");

// The caller owns the one reference and must release it.
IErrorInfo* newInfo(std::u16string_view description) {
  IErrorInfo* info = nullptr;
  EXPECT_EQ(comNewErrorInfo(kCalled, u"ServerHatcher", description, &info), S_OK);
  return info;
}

TEST(ComErrorInfoTest, HoldsTheCallsInterfaceSourceAndText) {
  IErrorInfo* info = newInfo(u"The server is not known.");
  GUID guid{};
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, kCalled);
  ComString source, description, helpFile;
  EXPECT_EQ(info->GetSource(source.out()), S_OK);
  EXPECT_EQ(source.view(), u"ServerHatcher");
  EXPECT_EQ(info->GetDescription(description.out()), S_OK);
  EXPECT_EQ(description.view(), u"The server is not known.");
  EXPECT_EQ(info->GetHelpFile(helpFile.out()), S_OK);
  EXPECT_EQ(helpFile.get(), nullptr);
  DWORD context = 9;
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 0u);
  EXPECT_EQ(info->GetDescription(nullptr), E_POINTER);

  void* same = nullptr;
  EXPECT_EQ(info->QueryInterface(IID_IUnknown, &same), S_OK);
  EXPECT_EQ(same, info);
  EXPECT_EQ(info->QueryInterface(IID_IDispatch, &same), E_NOINTERFACE);
  EXPECT_EQ(same, nullptr);
  // The successful QueryInterface added a reference and the refused one did not, so the count goes
  // from 2 to 1 to 0.
  EXPECT_EQ(info->Release(), 1u);
  EXPECT_EQ(info->Release(), 0u);
}

TEST(ComErrorInfoTest, TheThreadsInfoIsHandedOverOnce) {
  // Starts non-null to show that the call itself writes null when there is nothing to hand over.
  IErrorInfo* taken = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
  EXPECT_EQ(taken, nullptr);

  IErrorInfo* first = newInfo(u"first");
  IErrorInfo* second = newInfo(u"second");
  EXPECT_EQ(SetErrorInfo(0, first), S_OK);
  EXPECT_EQ(SetErrorInfo(0, second), S_OK);  // the thread's reference to the first goes
  EXPECT_EQ(first->Release(), 0u);

  EXPECT_EQ(GetErrorInfo(0, &taken), S_OK);
  EXPECT_EQ(taken, second);
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
  // Two references are left: the one from newInfo() and the one the slot handed over.
  EXPECT_EQ(second->Release(), 1u);
  EXPECT_EQ(second->Release(), 0u);

  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
}

TEST(ComErrorInfoTest, SettingNullClears) {
  IErrorInfo* info = newInfo(u"gone");
  SetErrorInfo(0, info);
  info->Release();
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  IErrorInfo* taken = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
}

TEST(ComErrorInfoTest, EachThreadHasItsOwn) {
  IErrorInfo* mine = newInfo(u"mine");
  SetErrorInfo(0, mine);
  IErrorInfo* left = newInfo(u"left behind");
  std::thread other([&] {
    IErrorInfo* taken = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
    SetErrorInfo(0, left);
  });
  // The join must come before the count is checked, as the thread's reference goes only when the
  // thread ends.
  other.join();
  // The other thread ended holding a reference: it was released with the thread.
  EXPECT_EQ(left->Release(), 0u);
  IErrorInfo* taken = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &taken), S_OK);
  EXPECT_EQ(taken, mine);
  taken->Release();
  EXPECT_EQ(mine->Release(), 0u);
}

}  // namespace
}  // namespace hq::com

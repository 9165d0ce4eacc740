// The runtime's type libraries: classes entered by library, found by library and class, and the
// class catalogue over every library. The libraries are the process's, so each test uses
// identifiers of its own.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "platform/rux/tests/runtime_fixture.h"

namespace hq {
namespace {

// The first number is the test's own and the second picks a class or library inside it, so tests
// sharing the process's libraries never meet: testId(2, 0xA) starts 02 0A 41 7A and the other
// twelve bytes are zero. The two fixed bytes keep every such identifier different from the empty
// RuxUuid{} that the refusal test needs.
constexpr RuxUuid testId(uint8_t first, uint8_t second) { return RuxUuid{{first, second, 0x41, 0x7A}}; }

// Every descriptor has the same name and version, so a test can only tell two of them apart by
// identifiers, multiUser or address.
constexpr RuxClassDesc describedClass(RuxUuid clsid, RuxUuid library, bool multiUser) {
  return RuxClassDesc{.name = "Described", .clsid = clsid, .typeLibrary = library, .majorVersion = 2,
                      .minorVersion = 1, .multiUser = multiUser};
}

class TypeLibrariesTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ctx = contextOf("alice");
  }
  void TearDown() override {
    // The context was made after the fixture's own set-up, so it ends before the fixture is torn
    // down.
    hqRuxCtxEnd(&ctx);
    RuntimeFixture::TearDown();
  }
  // EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value: a failed lookup
  // is recorded, the test runs on and the result may be null.
  const RuxTypeLib* library(const RuxUuid& libraryId) {
    const RuxTypeLib* out = nullptr;
    EXPECT_EQ(ctx.objOps->findTypeLib(&ctx, &libraryId, &out), HQ_OK);
    return out;
  }
  CallCtx ctx;
};

TEST_F(TypeLibrariesTest, ClassesAreFoundInTheirLibraryAndInTheCatalogue) {
  // Static, as the libraries outlive the test and lookups are expected to return this very object,
  // not an equal one.
  static constexpr RuxClassDesc kFirst = describedClass(testId(1, 1), testId(1, 0xA), true);
  static constexpr RuxClassDesc kSecond = describedClass(testId(1, 2), testId(1, 0xA), false);
  static constexpr RuxClassDesc kElsewhere = describedClass(testId(1, 3), testId(1, 0xB), false);
  for (const RuxClassDesc* cls : {&kFirst, &kSecond, &kElsewhere})
    ASSERT_EQ(ctx.objOps->addTypeLibClass(&ctx, cls), HQ_OK);

  const RuxTypeLib* shared = library(testId(1, 0xA));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->libraryId(), testId(1, 0xA));
  EXPECT_EQ(shared->findClass(kFirst.clsid), &kFirst);
  EXPECT_EQ(shared->findClass(kSecond.clsid), &kSecond);
  EXPECT_EQ(shared->findClass(kElsewhere.clsid), nullptr);
  EXPECT_EQ(library(testId(1, 0xB))->findClass(kElsewhere.clsid), &kElsewhere);

  const RuxUuid unknown = testId(1, 0xC);
  // Starts non-null so that the check below proves a failed lookup clears the pointer.
  const RuxTypeLib* none = shared;
  EXPECT_EQ(ctx.objOps->findTypeLib(&ctx, &unknown, &none), HQ_E_RUX_TYPELIB_NOT_FOUND);
  EXPECT_EQ(none, nullptr);

  EXPECT_EQ(ctx.objOps->catalogueClass(&ctx, &kSecond.clsid), &kSecond);
  EXPECT_EQ(ctx.objOps->catalogueClass(&ctx, &kElsewhere.clsid), &kElsewhere);
  EXPECT_EQ(ctx.objOps->catalogueClass(&ctx, &unknown), nullptr);
}

// A module loaded again enters its class again: the library and its entry stay as first given.
TEST_F(TypeLibrariesTest, AClassEnteredAgainKeepsItsFirstEntry) {
  static constexpr RuxClassDesc kFirst = describedClass(testId(2, 1), testId(2, 0xA), true);
  // Differs from kFirst in multiUser alone, so the address a lookup returns shows which of the two
  // was kept.
  static constexpr RuxClassDesc kAgain = describedClass(testId(2, 1), testId(2, 0xA), false);
  ASSERT_EQ(ctx.objOps->addTypeLibClass(&ctx, &kFirst), HQ_OK);
  const RuxTypeLib* before = library(testId(2, 0xA));
  // Entering a class twice counts as success, not as a duplicate error.
  EXPECT_EQ(ctx.objOps->addTypeLibClass(&ctx, &kAgain), HQ_OK);
  EXPECT_EQ(library(testId(2, 0xA)), before);
  EXPECT_EQ(before->findClass(kFirst.clsid), &kFirst);
  EXPECT_EQ(ctx.objOps->catalogueClass(&ctx, &kFirst.clsid), &kFirst);
}

TEST_F(TypeLibrariesTest, AClassWithoutIdentifiersIsRefused) {
  static constexpr RuxClassDesc kNoClass = describedClass(RuxUuid{}, testId(3, 0xA), true);
  static constexpr RuxClassDesc kNoLibrary = describedClass(testId(3, 1), RuxUuid{}, true);
  EXPECT_EQ(ctx.objOps->addTypeLibClass(&ctx, &kNoClass), HQ_E_INVALID_ARG);
  EXPECT_EQ(ctx.objOps->addTypeLibClass(&ctx, &kNoLibrary), HQ_E_INVALID_ARG);
  EXPECT_EQ(ctx.objOps->addTypeLibClass(&ctx, nullptr), HQ_E_INVALID_ARG);
  // The refused kNoClass named this library, so finding it would mean the refusal had still
  // created an empty one.
  const RuxUuid libraryId = testId(3, 0xA);
  const RuxTypeLib* none = nullptr;
  EXPECT_EQ(ctx.objOps->findTypeLib(&ctx, &libraryId, &none), HQ_E_RUX_TYPELIB_NOT_FOUND);
  EXPECT_EQ(ctx.objOps->catalogueClass(&ctx, &kNoLibrary.clsid), nullptr);
}

// Modules of several threads enter classes while others look them up: every class ends up in
// its library once.
TEST_F(TypeLibrariesTest, ClassesEnteredFromSeveralThreadsAreAllFound) {
  static constexpr size_t kThreads = 4;
  static constexpr size_t kEach = 16;
  static const auto kClasses = [] {
    std::array<RuxClassDesc, kThreads * kEach> classes{};
    // The 64 classes get second bytes 1 to 64, which stay clear of the library's 0xFF.
    for (size_t i = 0; i < classes.size(); ++i)
      classes[i] = describedClass(testId(4, static_cast<uint8_t>(i + 1)), testId(4, 0xFF), i % 2 == 0);
    return classes;
  }();
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread enters a range of its own, thread 1 classes 16 to 31, so no class is entered
      // twice and all the contention is on the shared library and catalogue.
      for (size_t i = t * kEach; i < (t + 1) * kEach; ++i) {
        EXPECT_EQ(ctx.objOps->addTypeLibClass(&ctx, &kClasses[i]), HQ_OK);
        // A thread must see its own entry at once, while the others are still entering theirs.
        EXPECT_EQ(ctx.objOps->catalogueClass(&ctx, &kClasses[i].clsid), &kClasses[i]);
      }
    });
  for (std::thread& thread : threads) thread.join();
  const RuxTypeLib* shared = library(testId(4, 0xFF));
  ASSERT_NE(shared, nullptr);
  // By reference, since a copy of the descriptor would have another address and never match.
  for (const RuxClassDesc& cls : kClasses) EXPECT_EQ(shared->findClass(cls.clsid), &cls);
}

}  // namespace
}  // namespace hq

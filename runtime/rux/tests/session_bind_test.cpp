/*
 * Tests binding a context outside a method call: through a factory in the caller's cell, through
 * the extension's session factory, and with no extension to load. The fixture creates a kernel,
 * publishes it in hqKernel, which the binder reads, and links a recording sink to see the posts.
 * The binder keeps the factory it found in a process-wide cache, so the teardown has to empty that
 * cache between tests. The last two tests bind through the real runtime and end their contexts
 * themselves.
 */
#include "runtime/rux/session_bind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/rux/tests/recording_sink.h"
#include "runtime/testsupport/com_test_host.h"

namespace hq {
namespace {

class FakeFactory final : public RuxSessionFactory {
 public:
  Status bind(CallCtx* storage, uint64_t size, RuxFactoryCell* cell) override {
    ++binds;
    lastStorage = storage;
    lastSize = size;
    lastCell = cell;
    // A distinctive status, so the test can tell that the binder returns the factory's answer
    // unchanged.
    return 0x12345678;
  }
  int binds = 0;
  CallCtx* lastStorage = nullptr;
  uint64_t lastSize = 0;
  RuxFactoryCell* lastCell = nullptr;
};

// A kernel whose module folder is chosen by the test, with a sink that records the kernel's posts.
class BinderTest : public ::testing::Test {
 protected:
  void start(const std::string& moduleDir) {
    KernelConfig config;
    config.moduleDir = moduleDir;
    kernel = createHostKernel(config);
    ASSERT_TRUE(kernel);
    hqKernel = kernel.get();
    sink = std::make_unique<testing::RecordingSink>(kernel.get());
    kernel->statusSink()->hqSinkLink(sink.get(), 0);
  }
  void startWithoutModules() {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char dir[] = "/tmp/hqnomodulesXXXXXX";
    emptyDir = mkdtemp(dir);
    start(emptyDir);
  }
  void TearDown() override {
    // Unlinked while the kernel still exists, because the fixture's sink is destroyed separately
    // from it.
    if (kernel) kernel->statusSink()->hqSinkLink(nullptr, 0);
    hqKernel = nullptr;
    // The cache compares kernels by address. Without this, a later kernel created at the same
    // address would be given the factory of one already gone.
    hqRuxSessionFactoryForget();
    kernel.reset();
    if (!emptyDir.empty()) rmdir(emptyDir.c_str());
  }

  KernelHandle kernel;
  std::unique_ptr<testing::RecordingSink> sink;
  std::string emptyDir;
};

TEST_F(BinderTest, MissingExtensionPostsTwoFailuresInOrderAndLeavesTheContext) {
  startWithoutModules();
  CallCtx ctx;
  // Preset values make a stray write visible: a bind that gets no factory must leave the context
  // as it was.
  ctx.lastStatus = 0x5A5A5A5A;
  ctx.flags = HQ_CTX_SESSION_NOT_OWNED;
  ctx.resultCode = 77;

  EXPECT_EQ(hqRuxSessionBind(&ctx, HQ_CALL_CTX_SIZE, nullptr), HQ_E_RUX_SESSION_UNAVAILABLE);

  // The loader reports the missing library at a lower severity of its own; the binder's two
  // failures are the only ones at severity 4.
  auto failures = sink->postsAt(HQ_SEV_ERROR);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].msgId, HQ_E_EXT_LOAD_FAILED);
  EXPECT_NE(failures[0].text.find(u"hqruxen"), std::u16string::npos);
  EXPECT_EQ(failures[1].msgId, HQ_E_RUX_SESSION_UNAVAILABLE);
  EXPECT_EQ(sink->posts().back().msgId, HQ_E_RUX_SESSION_UNAVAILABLE);
  EXPECT_EQ(ctx.ctxOps, nullptr);
  EXPECT_EQ(ctx.session, nullptr);
  EXPECT_EQ(ctx.lastStatus, 0x5A5A5A5Au);
  EXPECT_EQ(ctx.flags, HQ_CTX_SESSION_NOT_OWNED);
  EXPECT_EQ(ctx.resultCode, 77u);
}

TEST_F(BinderTest, CellWithFactoryIsUsedWithoutLoadingTheExtension) {
  startWithoutModules();
  FakeFactory factory;
  RuxFactoryCell cell{&factory, nullptr};
  CallCtx ctx;
  EXPECT_EQ(hqRuxSessionBind(&ctx, HQ_CALL_CTX_SIZE, &cell), 0x12345678u);
  EXPECT_EQ(factory.binds, 1);
  EXPECT_EQ(factory.lastStorage, &ctx);
  EXPECT_EQ(factory.lastSize, HQ_CALL_CTX_SIZE);
  // The cell is handed on to its own factory as well, not just used to find it.
  EXPECT_EQ(factory.lastCell, &cell);
  EXPECT_TRUE(sink->posts().empty());  // no load was tried
}

TEST_F(BinderTest, TheRuntimeIsLoadedOncePerKernel) {
  testing::ComTestKernel first, second;
  CallCtx ctx;
  hqKernel = &first;
  // The first bind loads the extension and fills the cache; the next two find the same kernel
  // there, hence 1 load but 3 binds.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(hqRuxSessionBind(&ctx, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);
  EXPECT_EQ(first.extensionLoads, 1);
  EXPECT_EQ(first.contexts.binds, 3);

  // The cache holds a single kernel, so another one misses, loads its own runtime and replaces the
  // entry.
  hqKernel = &second;
  ASSERT_EQ(hqRuxSessionBind(&ctx, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);
  EXPECT_EQ(second.extensionLoads, 1);
  EXPECT_EQ(second.contexts.binds, 1);
}

// From here on the real runtime: the build's module folder (the kernel's default).
TEST_F(BinderTest, EmptyCellLoadsTheRuntimeAndBindsAContextOfThisProcess) {
  start("");
  RuxFactoryCell cell;
  CallCtx ctx;
  ASSERT_EQ(hqRuxSessionBind(&ctx, HQ_CALL_CTX_SIZE, &cell), HQ_OK);
  EXPECT_EQ(cell.factory, nullptr);  // the binder never writes the cell
  ASSERT_NE(ctx.ctxOps, nullptr);
  ASSERT_NE(ctx.objOps, nullptr);
  ASSERT_NE(ctx.callStatus, nullptr);
  ASSERT_NE(ctx.session, nullptr);
  EXPECT_NE(ctx.runtimeLock, nullptr);
  // A clear flag means the context owns its session, so hqRuxCtxEnd below releases it.
  EXPECT_EQ(ctx.flags & HQ_CTX_SESSION_NOT_OWNED, 0u);
  EXPECT_GT(ctx.userNameLength, 0u);
  EXPECT_EQ(ctx.sink, kernel->statusSink());
  EXPECT_TRUE(sink->postsAt(HQ_SEV_ERROR).empty());
  hqRuxCtxEnd(&ctx);  // the session goes with it: the leak checker would tell otherwise
}

TEST_F(BinderTest, BoundContextRunsStringsAndArraysUnderItsLock) {
  start("");
  CallCtx ctx;
  ASSERT_EQ(hqRuxSessionBind(&ctx, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);

  RuxString* text = nullptr;
  // The length is in UTF-16 units: 23 units of 2 bytes give the 46 bytes checked next.
  ASSERT_EQ(hqRuxNewString(&ctx, 23, &text), HQ_OK);
  EXPECT_EQ(text->byteCount, 46u);
  std::memcpy(text->text(), u"KvtOBJ:ServerComponent/", 46);
  // The copy stops before the literal's terminator, so this zero comes from the new string itself.
  EXPECT_EQ(text->text()[23], u'\0');

  RuxArray* names = nullptr;
  ASSERT_EQ(hqRuxNewArray(&ctx, RUX_ARRAY_STRING, 1, &names), HQ_OK);
  // The array takes over the string here, which is why the test never calls hqRuxFreeString.
  names->strings()[0] = text;
  ASSERT_EQ(hqRuxResizeArray(&ctx, RUX_ARRAY_STRING, 3, &names), HQ_OK);
  EXPECT_EQ(names->strings()[0], text);
  // Growing from 1 to 3 keeps slot 0 and leaves the added slots null.
  EXPECT_EQ(names->strings()[2], nullptr);
  EXPECT_EQ(ctx.flags & HQ_CTX_RUNTIME_LOCK_HELD, 0u);

  // An unknown element type is refused. The test relies on names keeping its old pointer, since
  // that array is freed below.
  EXPECT_EQ(hqRuxNewArray(&ctx, 99, 1, &names), HQ_E_INVALID_ARG);
  EXPECT_EQ(ctx.lastStatus, HQ_E_INVALID_ARG);
  hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, names);  // frees the string too
  hqRuxCtxEnd(&ctx);
}

}  // namespace
}  // namespace hq

// The listener the build loads itself, when the hosting program has not: it is used only when its
// own release is usable, and that release is not the extension interface version.
#include <string_view>

#include "hatcher/config/build/tests/build_fixture.h"

namespace hq::testing {
namespace {

// The real kernel, except that loading the listener hands out the fixture's double.
class ListenerLoadingKernel final : public HostKernel {
 public:
  // Neither pointer is owned: the real kernel and the listener double must both outlive this
  // object.
  ListenerLoadingKernel(HostKernel* real, ListenerService* listener) : real_(real), listener_(listener) {}

  ExtModuleHeader* hqExtLoad(const char16_t* name, uint32_t length, StatusSink* sink) override {
    // Only this one module name is answered with the double. Any other module is loaded by the
    // real kernel, so the rest of the build works as usual.
    if (std::u16string_view(name, length) == u"hqruxsam") return listener_;
    return real_->hqExtLoad(name, length, sink);
  }

  // The remaining calls are passed on unchanged. A call added to HostKernel needs its own forward
  // here, or it will not reach the real kernel.
  HostEvent* hqEventCreate(const EventAttrs* a, StatusSink* s, const char* n) override {
    return real_->hqEventCreate(a, s, n);
  }
  HostLock* hqLockCreate(const LockAttrs* a, StatusSink* s, const char* n) override {
    return real_->hqLockCreate(a, s, n);
  }
  Stream* hqStreamOpen(const StreamOpenSpec* spec, StatusSink* s, uint64_t r) override {
    return real_->hqStreamOpen(spec, s, r);
  }
  StatusSink* hqSinkCreate(const SinkAttrs* a, StatusSink* s, const char* n) override {
    return real_->hqSinkCreate(a, s, n);
  }
  MemPool* hqPoolCreate(const PoolAttrs* a, StatusSink* s, const char* n) override {
    return real_->hqPoolCreate(a, s, n);
  }
  HostMap* hqMapCreate(const MapAttrs* a, StatusSink* s, const char* n) override { return real_->hqMapCreate(a, s, n); }
  HostTask* hqTaskCurrent() override { return real_->hqTaskCurrent(); }
  uint32_t hqOptionIsSet(const char16_t* n, uint32_t l) override { return real_->hqOptionIsSet(n, l); }
  Status hqNamedValueGet(const char16_t* n, uint32_t l, uint32_t t, void* out, uint64_t* size) override {
    return real_->hqNamedValueGet(n, l, t, out, size);
  }
  Status hqUuidCreate(uint8_t out[16]) override { return real_->hqUuidCreate(out); }
  StatusSink* statusSink() override { return real_->statusSink(); }
  NlsService* nlsService() override { return real_->nlsService(); }
  LoggerService* loggerService() override { return real_->loggerService(); }
  Status hqSysQuery(uint32_t selector, void* out, uint32_t flags) override {
    return real_->hqSysQuery(selector, out, flags);
  }
  HostTask* defaultTask() override { return real_->defaultTask(); }
  Status hqFormatV(FormatContext* c, const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                   uint64_t* outLen, uint64_t reserved, va_list args) override {
    return real_->hqFormatV(c, fmt, fmtLen, buf, cap, outLen, reserved, args);
  }
  Status hqNamedValueSet(const char16_t* n, uint32_t l, uint32_t f, uint32_t t, const void* v, uint64_t size,
                         uint64_t r1, uint64_t r2) override {
    return real_->hqNamedValueSet(n, l, f, t, v, size, r1, r2);
  }
  Status hqNamedValueRemove(const char16_t* n, uint32_t l) override { return real_->hqNamedValueRemove(n, l); }
  HostThread* hqThreadCreate(const ThreadSpec* spec, StatusSink* s, const char* n) override {
    return real_->hqThreadCreate(spec, s, n);
  }
  ExecContext* hqExecCtxOpen(const char* n, ExecRunner* runner) override {
    return real_->hqExecCtxOpen(n, runner);
  }
  HostTask* hqExecCtxAttach(ExecAttach* a, StatusSink* s, const char* n) override {
    return real_->hqExecCtxAttach(a, s, n);
  }
  void hqExecCtxDetach(ExecAttach* a) override { real_->hqExecCtxDetach(a); }
  void invokeCall(ExecContext* c, void* request, uint32_t* result, uint64_t r1, uint64_t r2) override {
    real_->invokeCall(c, request, result, r1, r2);
  }

 private:
  HostKernel* real_;
  ListenerService* listener_;
};

// The smallest configuration that builds: one hatcher on the local machine with no ports of its
// own. A failed build in these tests therefore points at the listener and not at the file.
constexpr char kLocalHatcher[] = "dn: h\nobjectClass: zelHatcher\nzelHatcherCn: h\nzelMachineDNSName: localhost\n";

class ListenerVersion : public BuildFixture {
 protected:
  // The server runtime exists only after a build that accepted its listener, hence the null check.
  // It is released before the base fixture takes down what lies beneath it.
  void TearDown() override {
    if (state.serverRuntime) state.serverRuntime->release();
    BuildFixture::TearDown();
  }
};

// query is what the listener double answers when asked for its release, and build is the status
// the whole build must then return.
struct ReleaseCase {
  const char* name;
  uint64_t release[3];
  Status query;
  Status build;
};

TEST_F(ListenerVersion, OnlyARelease9UpTo40IsUsed) {
  // The rows stand on both sides of each limit. Major must be exactly 9, so 8.40.0 and 10.0.0
  // fail; minor may go up to 40, so 9.41.0 fails; the third number does not matter, as 9.40.99
  // shows. The last row has numbers in range, but the query itself fails, and that status becomes
  // the result of the build.
  const ReleaseCase cases[] = {
      {"9.0.0", {9, 0, 0}, HQ_OK, HQ_OK},
      {"9.40.99", {9, 40, 99}, HQ_OK, HQ_OK},
      {"9.41.0", {9, 41, 0}, HQ_OK, HQ_E_EXT_INCOMPATIBLE},
      {"10.0.0", {10, 0, 0}, HQ_OK, HQ_E_EXT_INCOMPATIBLE},
      {"8.40.0", {8, 40, 0}, HQ_OK, HQ_E_EXT_INCOMPATIBLE},
      {"a listener without a release of its own", {9, 4, 0}, HQ_E_NOT_SUPPORTED, HQ_E_NOT_SUPPORTED},
  };
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row needs a state that no earlier build has touched. Calling TearDown before SetUp
    // keeps the calls paired, because the framework has already run the first SetUp and will run
    // the last TearDown.
    TearDown();
    SetUp();
    ListenerLoadingKernel loading(kernel_.get(), &listener);
    state.kernel = &loading;
    // An empty listener pointer is what makes the build load one through the kernel. The fixture's
    // listener is removed here and comes back only by way of hqExtLoad.
    state.listener = nullptr;
    std::copy(c.release, c.release + 3, listener.release);
    listener.releaseStatus = c.query;
    read(kLocalHatcher);

    EXPECT_EQ(shtcConfigBuild(&config, &sink), c.build);
    const bool used = c.build == HQ_OK;
    // A rejected listener must not remain in the state, where later code would take it for a
    // usable one.
    EXPECT_EQ(state.listener, used ? &listener : nullptr);
    EXPECT_EQ(state.serverRuntime != nullptr, used);
    // The two version messages belong to a release that was read and found out of range. When the
    // query fails there is no release to report, so the last row expects neither, only the general
    // failure message.
    EXPECT_EQ(posted(HQ_MSG_EXT_VERSION_FOUND), c.build == HQ_E_EXT_INCOMPATIBLE);
    EXPECT_EQ(posted(HQ_MSG_EXT_UNUSABLE), c.build == HQ_E_EXT_INCOMPATIBLE);
    EXPECT_EQ(posted(SHTC_MSG_SRVUPDATE_223), !used);
  }
}

// The platform's own listener, loaded from the module folder, answers a usable release.
TEST_F(ListenerVersion, OwnListenerIsUsable) {
  // The kernel is left as the fixture set it, without the loading wrapper, so a real module is
  // loaded this time.
  state.listener = nullptr;
  read(kLocalHatcher);
  ASSERT_EQ(shtcConfigBuild(&config, &sink), HQ_OK);
  ASSERT_NE(state.listener, nullptr);
  EXPECT_NE(state.serverRuntime, nullptr);
  // The numbers start at zero so that a call which returns success without filling them fails the
  // comparison. The expected 9.4.0 lies within the accepted range.
  uint64_t major = 0, minor = 0, third = 0;
  EXPECT_EQ(state.listener->listenerVersion(&major, &minor, &third), HQ_OK);
  EXPECT_EQ(std::vector<uint64_t>({major, minor, third}), std::vector<uint64_t>({9, 4, 0}));
  // The build loaded this listener, and the test gives it back itself. The pointer is cleared so
  // that teardown does not find a released listener.
  state.listener->release();
  state.listener = nullptr;
}

}  // namespace
}  // namespace hq::testing

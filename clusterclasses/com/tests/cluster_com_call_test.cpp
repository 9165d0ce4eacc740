// A COM client of a ClusterServer component, with the runtime (hqruxen) and the class module
// (hqgroupsrv) loaded as srvhatch loads them: the engine's objects of the component, each method
// run through the engine's invoker, the class's invoke stub, its gate and skeleton, and forwarded
// to the member, whose answers come back as COM values; a caller who is not an administrator gets
// E_ACCESSDENIED with the error information set.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "clsr_com_interfaces.h"
#include "clusterclasses/tests/cluster_fixture.h"
#include "hq/com/com_error_info.h"
#include "hq/com/com_safearray.h"
#include "hq/com/com_strings.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

using namespace clustercom;

class ClusterComCall : public ::testing::Test {
 protected:
  // One kernel, runtime and module for the suite: the runtime's COM engine is one per process
  // and keeps the execution context it opened on the kernel it first met.
  static void SetUpTestSuite() {
    char path[] = "/tmp/cluster_com_accessXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return;
    close(fd);
    accessPath = path;
    setenv("HQ_RUX_ACCESS", accessPath.c_str(), 1);
    kernel = createHostKernel(KernelConfig{}).release();
    if (!kernel) return;
    hqKernel = kernel;
    runtime = static_cast<RuxExtension*>(kernel->hqExtLoad(u"hqruxen", 7, nullptr));
    module = static_cast<HatcherClassModule*>(kernel->hqExtLoad(u"hqgroupsrv", 10, nullptr));
    engine = runtime ? runtime->comEngine() : nullptr;
  }
  static void TearDownTestSuite() {
    if (module) module->release();
    if (runtime) runtime->release();
    hqRuxSessionFactoryForget();
    hqKernel = nullptr;
    if (kernel) KernelDeleter{}(kernel);
    kernel = nullptr;
    unsetenv("HQ_RUX_ACCESS");
    std::remove(accessPath.c_str());
  }

  void SetUp() override {
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(module, nullptr);
    nameAdministrator(true);
    ctx = std::make_unique<BoundCallCtx>();
    ASSERT_EQ(ctx->status(), HQ_OK);
    CallCtx* c = ctx->get();
    ASSERT_EQ(c->objOps->registerClass(c, &kClusterServerClass.clsid, module->classObject(0)),
              HQ_OK);
    ASSERT_EQ(c->objOps->createByClsid(c, &kClusterServerClass.clsid, &ref), HQ_OK);
    auto* wrapped = new testing::FakeMember(&member, clusteradmin::kServerAdministration);
    ClusterInitRecord init{&member, nullptr, wrapped};
    ASSERT_EQ(ref->classObject->init(ref, c, &init), HQ_OK);
    wrapped->release(c, nullptr);
    binding = engine->comBindComponent(c, ref);
    ASSERT_NE(binding, nullptr);
  }
  void TearDown() override {
    CallCtx* c = ctx ? ctx->get() : nullptr;
    // The wrappers are gone: the binding and the creator's use end the component.
    if (binding) engine->comReleaseBinding(c, binding);
    if (ref) engine->comReleaseComponent(c, ref, 0);
    if (c) c->objOps->unregisterClass(c, &kClusterServerClass.clsid);
    EXPECT_EQ(member.live.load(), 0) << "the member's interfaces were not let go";
    ctx.reset();
  }

  // The access file names this process's user as an administrator, or nobody.
  void nameAdministrator(bool yes) {
    const passwd* me = getpwuid(geteuid());
    std::string name = me ? me->pw_name : std::to_string(geteuid());
    std::ofstream(accessPath, std::ios::trunc) << (yes ? "admin " + name + "\n" : "# nobody\n");
  }

  template <class Itf>
  Itf* dual(const RuxUuid& iid) {
    void* out = nullptr;
    uint32_t found = 0;
    EXPECT_EQ(engine->comQueryInterface(ctx->get(), binding, com::guidOf(iid), &out, &found),
              HQ_OK);
    EXPECT_EQ(found, 1u);
    return static_cast<Itf*>(out);
  }

  static inline std::string accessPath;
  static inline HostKernel* kernel = nullptr;
  static inline RuxExtension* runtime = nullptr;
  static inline RuxEngine* engine = nullptr;
  static inline HatcherClassModule* module = nullptr;
  std::unique_ptr<BoundCallCtx> ctx;
  CompRef* ref = nullptr;
  ComBinding* binding = nullptr;
  testing::MemberState member;
};

TEST_F(ClusterComCall, MethodsReachTheMemberAndAnswerCOMValues) {
  auto* information = dual<ComServerInformation_1_0>(clusteradmin::kServerInformation);
  ASSERT_NE(information, nullptr);
  com::VARIANT_BOOL administrator = 0;
  EXPECT_EQ(information->IsAdministrator(&administrator), com::S_OK);
  EXPECT_EQ(administrator, com::VARIANT_TRUE);

  com::SAFEARRAY* categories = nullptr;
  EXPECT_EQ(information->ListCategories(&categories), com::S_OK);
  ASSERT_NE(categories, nullptr);
  EXPECT_EQ(categories->rgsabound[0].cElements, 2u);
  com::SafeArrayDestroy(categories);

  // The member's list comes back wrapped for the caller: an object offering IUnknown.
  com::ComString category(u"Information"), filter(u"");
  com::IUnknown* list = nullptr;
  EXPECT_EQ(information->UseCategory(category.get(), filter.get(), &list), com::S_OK);
  ASSERT_NE(list, nullptr);
  void* same = nullptr;
  EXPECT_EQ(list->QueryInterface(com::IID_IUnknown, &same), com::S_OK);
  static_cast<com::IUnknown*>(same)->Release();
  EXPECT_EQ(list->Release(), 0u);

  auto* administration = dual<ComServerAdministration_1_0>(clusteradmin::kServerAdministration);
  ASSERT_NE(administration, nullptr);
  EXPECT_EQ(administration->PauseServer(), com::S_OK);
  {
    std::lock_guard lock(member.mutex);
    ASSERT_FALSE(member.calls.empty());
    EXPECT_TRUE(member.calls.back().first == clusteradmin::kServerAdministration);
    EXPECT_EQ(member.calls.back().second, clusteradmin::method::kPauseServer);
  }
  EXPECT_EQ(administration->Release(), 0u);
  EXPECT_EQ(information->Release(), 0u);
}

TEST_F(ClusterComCall, ACallerWhoIsNoAdministratorIsRefused) {
  nameAdministrator(false);
  auto* information = dual<ComServerInformation_1_0>(clusteradmin::kServerInformation);
  ASSERT_NE(information, nullptr);
  com::VARIANT_BOOL administrator = 7;
  EXPECT_EQ(information->IsAdministrator(&administrator), com::E_ACCESSDENIED);
  EXPECT_EQ(administrator, com::VARIANT_FALSE);  // the invoker clears a failed call's outputs
  com::IErrorInfo* info = nullptr;
  EXPECT_EQ(com::GetErrorInfo(0, &info), com::S_OK);
  ASSERT_NE(info, nullptr);
  info->Release();
  {
    std::lock_guard lock(member.mutex);
    EXPECT_TRUE(member.calls.empty());  // the gate stopped it before the member
  }
  EXPECT_EQ(information->Release(), 0u);
}

}  // namespace
}  // namespace hq

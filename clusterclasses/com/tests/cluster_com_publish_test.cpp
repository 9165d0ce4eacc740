// The two cluster modules as a host loads them: each class object publishes its class's COM
// tables, and the first load registers the type library both classes' duals are described in.
#include <gtest/gtest.h>

#include "clusterclasses/class_module.h"
#include "clusterclasses/class_shapes.h"
#include "clusterclasses/com/cluster_com_tables.h"
#include "hq/cluster_admin.h"
#include "hq/cluster_class_desc.h"
#include "hq/com/com_type_library.h"
#include "hq/hqhatcher.h"
#include "platform/kernel/kernel_factory.h"
#include "platform/rux/rux_runtime.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

TEST(ClusterComModules, EachClassObjectPublishesItsTablesAndTheLibraryIsRegistered) {
  KernelHandle kernel = createHostKernel(KernelConfig{});
  ASSERT_TRUE(kernel);
  // The context built in the loop takes this global, so it is set before the first module is
  // entered and cleared only after the last one is destroyed, while the kernel handle is still
  // alive.
  hqKernel = kernel.get();
  const struct {
    const char* name;
    const ClusterClassShape* shape;
    const char* pool;
    void (*use)(ClusterClass*);
    const RuxClassDesc* cls;
  } modules[] = {
      {"hqgroupsrv", &kClusterServerShape, "ClusterServer Pool", clusterServerClassUse,
       &kClusterServerClass},
      {"hqgroupses", &kClusterSessionShape, "ClusterSession Pool", clusterSessionClassUse,
       &kClusterSessionClass},
  };
  for (const auto& m : modules) {
    SCOPED_TRACE(m.name);
    ExtContext context{hqKernel, nullptr, m.name};
    RuxFactoryCell contexts{&rux::runtime().sessionFactory};
    // Both classes go through the same entry function; the shape, pool name and use function
    // passed here decide which class the module serves.
    auto* module = static_cast<HatcherClassModule*>(
        clusterModuleEntry(&context, kernel->loggerService(), *m.shape, m.pool, m.use, &contexts));
    ASSERT_NE(module, nullptr);
    const ComClassTables* tables = module->classObject(0)->comTables();
    // Pointer equality: the class object must publish the very table that the lookup returns for
    // this description, not an equal copy.
    EXPECT_EQ(tables, clusterComTables(*m.cls));
    ASSERT_NE(tables, nullptr);
    EXPECT_TRUE(*tables->interfaces[0].iid == com::guidOf(m.cls->interfaces[0].iid));
    // The first pass finds the library its own module registered. The second must find one under
    // the same identifier and version, whichever module put it there.
    const com::ComTypeLibDesc* library =
        com::comRegisteredTypeLib(com::guidOf(clusteradmin::kComTypeLibrary), 1, 4);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->name, "ZelRuxCommon");
    module->destroy();
  }
  // Cleared before the handle goes out of scope, so the global does not point at a destroyed
  // kernel.
  hqKernel = nullptr;
}

}  // namespace
}  // namespace hq

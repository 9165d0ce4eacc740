// The module entries read their classes' entries in the runtime's type library: kept in the class
// object and said at DEBUG on the class logger. A library without the class still loads the
// class; a runtime without the library loads nothing and leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clusterclasses/tests/cluster_fixture.h"
#include "runtime/testsupport/com_test_host.h"
#include "runtime/testsupport/empty_kernel.h"

namespace hq::testing {
namespace {

struct ModuleCase {
  const char* module;
  const ClusterClassShape* shape;
  const char* pool;
  void (*use)(ClusterClass*);
  const char* logger;
  std::u16string line;  // what the entry says of the class at DEBUG
};

const std::vector<ModuleCase> kModules = {
    {"hqgroupsrv", &kClusterServerShape, "ClusterServer Pool", clusterServerClassUse,
     "App.ClusterServer",
     u"Rux load component metadata - ClusterServer: majorVersion=1, minorVersion=0, "
     u"majorUUID=2BC5B82C-8DF9-441B-A2C5-1398065AECD9, "
     u"minorUUID=5FD783D3-5497-4338-AF04-5EF78B749D53"},
    {"hqgroupses", &kClusterSessionShape, "ClusterSession Pool", clusterSessionClassUse,
     "App.ClusterSession",
     u"Rux load component metadata - ClusterSession: majorVersion=1, minorVersion=0, "
     u"majorUUID=F81393F0-81AE-470B-B1F6-8ABF571DD423, "
     u"minorUUID=48E6E5BE-46D5-4700-9527-EB96FFE4E391"},
};

// The pools of the real kernel, counted until they are destroyed.
class PoolCountingKernel final : public EmptyKernel {
 public:
  MemPool* hqPoolCreate(const PoolAttrs* attrs, StatusSink* sink, const char* name) override {
    MemPool* pool = real->hqPoolCreate(attrs, sink, name);
    return pool ? new Counted(pool, &live) : nullptr;
  }

  HostKernel* real = nullptr;
  int live = 0;

 private:
  class Counted final : public MemPool {
   public:
    Counted(MemPool* pool, int* live) : pool_(pool), live_(live) { ++*live_; }
    void hqPoolDestroy() override {
      pool_->hqPoolDestroy();
      --*live_;
      delete this;
    }
    void* hqPoolAlloc(uint64_t size, uint32_t flags) override { return pool_->hqPoolAlloc(size, flags); }
    void hqPoolFree(void* block) override { pool_->hqPoolFree(block); }
    void* hqPoolRealloc(void* block, uint64_t size, uint32_t flags) override {
      return pool_->hqPoolRealloc(block, size, flags);
    }

   private:
    MemPool* pool_;
    int* live_;
  };
};

// The cluster classes' type library, holding neither class.
class LibraryWithoutTheClasses final : public RuxTypeLib {
 public:
  const RuxUuid& libraryId() const override { return clusteradmin::kRuxTypeLibrary; }
  const RuxClassDesc* findClass(const RuxUuid&) const override { return nullptr; }
};

class ClusterMetadata : public ClusterFixture {
 protected:
  void SetUp() override {
    ClusterFixture::SetUp();
    pools.real = kernel.get();
  }
  // The module entry once more, its context bound through `cell`, on a kernel whose pools count.
  HatcherClassModule* loadAgain(const ModuleCase& m, RuxFactoryCell* cell) {
    ExtContext context{&pools, nullptr, m.module};
    return static_cast<HatcherClassModule*>(
        clusterModuleEntry(&context, loggers.get(), *m.shape, m.pool, m.use, cell));
  }
  // The class's stubs reach the fixture's class object again.
  void useFixtureClasses() {
    clusterServerClassUse(static_cast<ClusterClass*>(serverClass()));
    clusterSessionClassUse(static_cast<ClusterClass*>(sessionClass()));
  }
  std::vector<Line> metadataLines() {
    std::vector<Line> lines = loggers->taken();
    std::erase_if(lines, [](const Line& l) { return !l.text.starts_with(u"Rux load component metadata"); });
    return lines;
  }

  PoolCountingKernel pools;
  ComTestContexts fakeContexts;
  RuxFactoryCell fakeCell{&fakeContexts};
};

TEST_F(ClusterMetadata, TheEntryKeepsTheClassEntryAndSaysItAtDebug) {
  for (const ModuleCase& m : kModules) {
    SCOPED_TRACE(m.module);
    loggers->setAll(LOG_DEBUG);
    loggers->taken();
    HatcherClassModule* module = loadAgain(m, &contexts);
    ASSERT_NE(module, nullptr);
    RuxClassMetadata metadata = module->classObject(0)->metadata();
    ASSERT_NE(metadata.library, nullptr);
    EXPECT_EQ(metadata.library->libraryId(), clusteradmin::kRuxTypeLibrary);
    EXPECT_EQ(metadata.info, m.shape->desc);
    EXPECT_EQ(metadataLines(), (std::vector<Line>{{m.logger, LOG_DEBUG, m.line}}));
    module->destroy();
    EXPECT_EQ(pools.live, 0);
  }
  useFixtureClasses();
}

// Both classes are entered in the one library they share, and each class object keeps it.
TEST_F(ClusterMetadata, BothClassesShareOneLibrary) {
  RuxClassMetadata server = serverClass()->metadata();
  RuxClassMetadata session = sessionClass()->metadata();
  ASSERT_NE(server.library, nullptr);
  EXPECT_EQ(session.library, server.library);
  EXPECT_EQ(server.library->findClass(kClusterSessionClass.clsid), &kClusterSessionClass);
  EXPECT_EQ(session.library->findClass(kClusterServerClass.clsid), &kClusterServerClass);
  EXPECT_EQ(ctx.objOps->catalogueClass(&ctx, &kClusterServerClass.clsid), &kClusterServerClass);
}

TEST_F(ClusterMetadata, ALibraryWithoutTheClassStillLoadsTheClass) {
  LibraryWithoutTheClasses library;
  fakeContexts.typeLib = &library;
  loggers->setAll(LOG_DEBUG);
  for (const ModuleCase& m : kModules) {
    SCOPED_TRACE(m.module);
    loggers->taken();
    HatcherClassModule* module = loadAgain(m, &fakeCell);
    ASSERT_NE(module, nullptr);
    RuxClassMetadata metadata = module->classObject(0)->metadata();
    EXPECT_EQ(metadata.library, &library);
    EXPECT_EQ(metadata.info, nullptr);
    EXPECT_TRUE(metadataLines().empty());
    EXPECT_EQ(fakeContexts.entered.back(), m.shape->desc);
    module->destroy();
  }
  useFixtureClasses();
  EXPECT_EQ(fakeContexts.binds.load(), fakeContexts.closes.load());
  EXPECT_EQ(fakeContexts.session.uses.load(), 0);
}

TEST_F(ClusterMetadata, WithoutItsTypeLibraryTheEntryLoadsNothingAndLeavesNothing) {
  loggers->setAll(LOG_DEBUG);
  for (const ModuleCase& m : kModules) {
    SCOPED_TRACE(m.module);
    loggers->taken();
    EXPECT_EQ(loadAgain(m, &fakeCell), nullptr);
    EXPECT_EQ(pools.live, 0);
    EXPECT_TRUE(metadataLines().empty());
  }
  EXPECT_EQ(fakeContexts.binds.load(), 2);
  EXPECT_EQ(fakeContexts.closes.load(), 2);
  EXPECT_EQ(fakeContexts.session.uses.load(), 0);
}

}  // namespace
}  // namespace hq::testing

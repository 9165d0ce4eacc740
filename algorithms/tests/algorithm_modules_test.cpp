/*
 * Loads algorithm modules through a real host kernel and checks the object each one makes, what is
 * posted when a module can't begin, and that releasing returns every pool block. The fixture
 * registers a processor record as a named value, through which a module finds the processor and
 * its pool. Every test gets a fresh kernel, and those that need another module folder or a
 * restored handle start one more. The last test drives the scripted test algorithm and compares
 * its log with the calls made.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "algorithms/frame/lb_algorithm.h"
#include "algorithms/picktest/lb_pick_test.h"
#include "balancer/testsupport/lb_refusing_processor.h"
#include "hq/mem_pool.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq {
namespace {

using testing::RecordingSink;

// A pool that counts its live blocks and can fail its next allocation.
class CountingPool final : public MemPool {
 public:
  // Nothing to destroy, as the pool is a plain member of the fixture.
  void hqPoolDestroy() override {}
  void* hqPoolAlloc(uint64_t size, uint32_t flags) override {
    // The comma expression clears the flag and then returns null, so exactly one allocation fails
    // and the next succeeds.
    if (failNext) return failNext = false, nullptr;
    ++live;
    return (flags & HQ_POOL_ZERO) ? std::calloc(1, size) : std::malloc(size);
  }
  void hqPoolFree(void* block) override {
    // Freeing null is allowed and must not lower the count.
    if (block) --live;
    std::free(block);
  }
  void* hqPoolRealloc(void* block, uint64_t size, uint32_t) override {
    // Only a null block makes this a new allocation; a block that is resized or moved is already
    // counted.
    if (!block) ++live;
    return std::realloc(block, size);
  }

  int live = 0;
  bool failNext = false;
};

// The processor record an algorithm module finds; its entries are never called here.
class RecordOnlyProcessor final : public testing::LbRefusingProcessor {};

class AlgorithmModulesTest : public ::testing::Test {
 public:
  void SetUp() override { startKernel({}); }
  void TearDown() override {
    // The kernel is null here after a test that reset it itself, as the grid test does.
    if (kernel) kernel->hqNamedValueRemove(u"LBPROCESSOR.HANDLE", 18);
  }
  void startKernel(const std::string& moduleDir) {
    // Replaces the fixture's kernel and registers the processor in the new one, so a test that
    // removed the handle gets it back by calling this again.
    KernelConfig config;
    config.moduleDir = moduleDir;
    kernel = createHostKernel(config);
    ASSERT_TRUE(kernel);
    processor.pool = &pool;
    LbProcessor* handle = &processor;
    // 18 is the length of the name in UTF-16 units, without the terminator.
    ASSERT_EQ(kernel->hqNamedValueSet(u"LBPROCESSOR.HANDLE", 18, 4, HQ_NV_POINTER, handle, 0, 0, 0), HQ_OK);
  }
  LbAlgorithm* load(const std::u16string& name) {
    return static_cast<LbAlgorithm*>(
        kernel->hqExtLoad(name.data(), static_cast<uint32_t>(name.size()), &sink));
  }

  CountingPool pool;
  RecordOnlyProcessor processor;
  RecordingSink sink;
  // Declared last and so destroyed first, while the pool, processor and sink it was given are
  // still alive.
  KernelHandle kernel;
};

struct ModuleCase {
  std::u16string module;
  std::u16string name;
  std::string tag;
  uint32_t flags;
  // The last digit expected of the API version: 0 stands for 1.0.0, checked as 100, and 1 for
  // 1.0.1, checked as 101.
  uint64_t apiRelease;
};

TEST_F(AlgorithmModulesTest, EachModuleMakesItsAlgorithmInTheProcessorsPool) {
  const ModuleCase cases[] = {
      {u"hqpickrecent", u"Most Recently Used", "MRU ", 0x80000000u, 0},
      {u"hqpickoldest", u"Least Recently Used", "LRU ", 0x80000000u, 0},
      {u"hqpickaffine", u"AFY", std::string("AFY\0", 4), 0xc6000000u, 0},
      {u"hqpickgrid", u"LSF", "GRID", 0x94000000u, 0},
      {u"hqpickqueue", u"Message Queue Polling", "MQP ", 0x60000000u, 1},
  };
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(std::string(c.module.begin(), c.module.end()));
    LbAlgorithm* algorithm = load(c.module);
    ASSERT_NE(algorithm, nullptr);
    EXPECT_EQ(std::u16string(algorithm->name, algorithm->nameLength), c.name);
    // All four bytes are compared, which is why the tag that ends in a zero byte is built with an
    // explicit length in the table.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(algorithm->algorithmTag), 4), c.tag);
    EXPECT_EQ(algorithm->flags, c.flags);
    EXPECT_EQ(algorithm->processor, &processor);
    EXPECT_NE(algorithm->logger, nullptr);
    uint64_t a = 0, b = 0, d = 0;
    ASSERT_EQ(algorithm->getVersion(&a, &b, &d), HQ_OK);
    // The three parts are folded into one number: 7, 1 and 1 give 711.
    EXPECT_EQ(a * 100 + b * 10 + d, 711u);
    ASSERT_EQ(algorithm->getApiVersion(&a, &b, &d), HQ_OK);
    EXPECT_EQ(a * 100 + b * 10 + d, 100u + c.apiRelease);
    // How many blocks a module takes is its own affair; what counts is that release brings the
    // number back to 0.
    EXPECT_GE(pool.live, 1);
    algorithm->release();
    EXPECT_EQ(pool.live, 0);
  }
  EXPECT_TRUE(sink.posts.empty());
}

// One object per cluster, even when two clusters name the same module.
TEST_F(AlgorithmModulesTest, TwoLoadsOfOneModuleGiveTwoObjects) {
  LbAlgorithm* first = load(u"hqpickrecent");
  LbAlgorithm* second = load(u"hqpickrecent");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  first->release();
  second->release();
  EXPECT_EQ(pool.live, 0);
}

// Each case spoils one condition just before the load, and each must end in null, a single post
// with the expected code and no live block.
TEST_F(AlgorithmModulesTest, AnEntryThatCannotBeginPostsWhyAndMakesNothing) {
  struct Case {
    const char* what;
    void (*arrange)(AlgorithmModulesTest*);
    Status posted;
  };
  const Case cases[] = {
      {"no processor handle",
       [](AlgorithmModulesTest* t) { t->kernel->hqNamedValueRemove(u"LBPROCESSOR.HANDLE", 18); },
       HQ_E_VALUE_NOT_FOUND},
      {"processor with an error code", [](AlgorithmModulesTest* t) { t->processor.errorCode = 5; },
       LB_E_PROCESSOR_UNUSABLE},
      {"pool out of memory", [](AlgorithmModulesTest* t) { t->pool.failNext = true; }, HQ_E_NOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case removes the handle, so every case starts from a new kernel that has it.
    startKernel({});
    processor.errorCode = 0;
    sink.posts.clear();
    c.arrange(this);
    EXPECT_EQ(load(u"hqpickoldest"), nullptr);
    ASSERT_EQ(sink.posts.size(), 1u);
    EXPECT_EQ(sink.posts[0].msgId, c.posted);
    EXPECT_EQ(sink.posts[0].severity, 4u);
    EXPECT_EQ(pool.live, 0);
    // A failure that no allocation used up must not reach beyond its case.
    pool.failNext = false;
  }
}

// The grid module needs hqegrid: in a module folder without it the entry leaves nothing behind.
TEST_F(AlgorithmModulesTest, GridWithoutItsExtensionPostsAndLeavesNothingAllocated) {
  const char* modules = std::getenv("HQ_MODULE_DIR");
  ASSERT_NE(modules, nullptr);
  // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
  char pattern[] = "/tmp/hqpickgrid-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path folder = pattern;
  // Only the grid module is copied, so its extension can't be found in this folder.
  std::filesystem::copy_file(std::filesystem::path(modules) / "libhqpickgrid.so",
                             folder / "libhqpickgrid.so");
  startKernel(folder.string());
  EXPECT_EQ(load(u"hqpickgrid"), nullptr);
  std::vector<uint32_t> ids = sink.ids();
  ASSERT_FALSE(ids.empty());
  // Other posts may come first; the missing extension must be the last one reported.
  EXPECT_EQ(ids.back(), LB_E_GRID_EXT_MISSING);
  EXPECT_EQ(pool.live, 0);
  // The kernel goes before the folder it loads modules from is deleted.
  kernel.reset();
  std::filesystem::remove_all(folder);
}

// The script is registered before the load so that the module finds it, and it must outlive the
// algorithm, which writes its log there. Only checkLoaded is told to fail; the other slots keep
// their normal results.
TEST_F(AlgorithmModulesTest, TheTestAlgorithmRecordsItsSlotsAndMarksItsRecords) {
  LbPickTestScript script;
  script.results[static_cast<uint32_t>(LbPickTestSlot::checkLoaded)] = LB_E_ALGORITHM_REFUSED;
  script.flags = LBALG_POLLING;
  LbPickTestScript* scriptAddress = &script;
  ASSERT_EQ(kernel->hqNamedValueSet(LB_PICKTEST_SCRIPT, 17, 4, HQ_NV_POINTER, scriptAddress, 0, 0, 0), HQ_OK);
  LbAlgorithm* algorithm = load(u"hqpicktest");
  ASSERT_NE(algorithm, nullptr);
  ASSERT_EQ(script.madeCount.load(), 1u);
  EXPECT_EQ(script.made[0], algorithm);
  EXPECT_EQ(algorithm->flags, LBALG_POLLING);

  auto* cluster = static_cast<LbPickTestCluster*>(algorithm->allocCluster(nullptr, nullptr, nullptr));
  ASSERT_NE(cluster, nullptr);
  EXPECT_EQ(cluster->marker, LB_PICKTEST_MARKER);
  auto* instance = static_cast<LbPickTestConnInst*>(algorithm->allocConnInst());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->marker, LB_PICKTEST_MARKER);
  EXPECT_EQ(algorithm->checkLoaded(), LB_E_ALGORITHM_REFUSED);
  EXPECT_EQ(algorithm->notify(cluster, nullptr, 13, nullptr), HQ_OK);
  LbListNode candidates{instance, nullptr};
  LbConnInst* chosen = nullptr;
  EXPECT_EQ(algorithm->chooseConnInst(cluster, &candidates, &chosen), HQ_OK);
  EXPECT_EQ(chosen, instance);
  // An empty candidate list is refused but still logged, hence the two chooseConnInst entries
  // expected below.
  EXPECT_EQ(algorithm->chooseConnInst(cluster, nullptr, &chosen), LB_E_NO_HOST_FOR_REQUEST);

  const LbPickTestLog& log = script.log;
  const LbPickTestSlot expected[] = {LbPickTestSlot::allocCluster,   LbPickTestSlot::allocConnInst,
                                     LbPickTestSlot::checkLoaded,    LbPickTestSlot::notify,
                                     LbPickTestSlot::chooseConnInst, LbPickTestSlot::chooseConnInst};
  ASSERT_EQ(log.count(), std::size(expected));
  for (uint32_t i = 0; i < log.count(); ++i) EXPECT_EQ(log.at(i).slot, expected[i]) << i;
  // Entry 3 is the notify call, after the two allocations and checkLoaded.
  EXPECT_EQ(log.at(3).record, cluster);
  EXPECT_EQ(log.at(3).code, 13u);

  // The test made these records through the algorithm and has to free them itself, or the live
  // count would not reach 0.
  lbPoolDelete(&pool, static_cast<LbConnInst*>(instance));
  lbPoolDelete(&pool, static_cast<LbCluster*>(cluster));
  algorithm->release();
  EXPECT_EQ(pool.live, 0);
  kernel->hqNamedValueRemove(LB_PICKTEST_SCRIPT, 17);
}

}  // namespace
}  // namespace hq

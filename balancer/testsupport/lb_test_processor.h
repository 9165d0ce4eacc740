// A load-balancing processor record for unit tests, on the test kernel: its pool counts the blocks
// still allocated (and can fail the n-th allocation), its loggers and status sink record, and a
// bound call context reaches the test's runtime strings and metadata. The processor's own entries
// are not played: they answer HQ_E_NOT_SUPPORTED.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "balancer/processor/lb_processor.h"
#include "balancer/testsupport/lb_model_builder.h"
#include "balancer/testsupport/lb_refusing_processor.h"
#include "balancer/testsupport/lb_test_kernel.h"
#include "hq/mem_pool.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/recording_metadata.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::testing {

// A pool whose blocks are heap blocks it tracks (from any thread): live() tells what is still
// allocated, a free of a foreign block is a test failure, and the n-th allocation can fail.
class LbTestPool final : public MemPool {
 public:
  ~LbTestPool() override;
  void hqPoolDestroy() override {}
  void* hqPoolAlloc(uint64_t size, uint32_t flags) override;
  void hqPoolFree(void* block) override;
  void* hqPoolRealloc(void* block, uint64_t size, uint32_t flags) override;

  size_t live() const;
  // The n-th allocation from now (1 = the next) returns null; 0 turns this off.
  void failAllocation(uint64_t n);

 private:
  mutable std::mutex mutex_;
  std::map<void*, uint64_t> live_;
  uint64_t failAt_ = 0;
  uint64_t allocations_ = 0;
};

// The processor record of the balancer's unit tests; the routines under test are the processor's
// own functions, called on it directly, so its entries refuse.
class LbTestProcessor final : public LbRefusingProcessor {};

// Renders a catalogue message as "#<decimal id>" followed by its arguments, each after a space,
// read by the directives of the message's catalogue text.
std::u16string lbRenderMessage(uint32_t msgId, va_list args);

// The fixture of the balancer's unit tests: the test kernel bound as this module's kernel, a
// processor record in state STOPPED with its pool, loggers, sink and kernel objects (state,
// refresh and stamp locks), `ctx`, a call context bound through the test's session factory, and
// a model builder.
// Catalogue messages are recorded through lbRenderMessage, so tests compare ids and arguments,
// never catalogue prose.
class LbModelTest : public ::testing::Test {
 protected:
  LbModelTest();
  ~LbModelTest() override;
  void SetUp() override;
  void TearDown() override;

  // What a logger wrote of the catalogue message msgId, in order: each record's level and its
  // arguments, each after a space (" Host A5SV0001").
  struct Logged {
    uint32_t level;
    std::u16string args;
    bool operator==(const Logged&) const = default;
  };
  static std::vector<Logged> messages(const RecordingLogger& logger, uint32_t msgId);

  LbTestKernel kernel;
  RecordingMetadata metadata;
  RecordingMetadataContexts contexts{metadata, u"TestRepository"};
  LbTestPool pool;
  RecordingSink sink{lbRenderMessage};
  RecordingLogger initLogger{LOG_ALL, lbRenderMessage};
  RecordingLogger runtimeLogger{LOG_ALL, lbRenderMessage};
  LbTestProcessor processor;
  CallCtx* ctx = nullptr;

  // A model builder on the processor and ctx, made on first use and ended before the fixture.
  LbModelBuilder& model();

  // Gives the instance the "Process Instance List" the model's constructor gives it. The lists go
  // at releaseProcessLists, or at the fixture's end.
  void withProcessList(LbConnInst* parent);
  void releaseProcessLists();

 private:
  std::optional<BoundCallCtx> bound_;
  std::optional<LbModelBuilder> model_;
  std::vector<HostMap*> processLists_;
};

}  // namespace hq::testing

// Cost of a kernel pool allocation and free, plain and zero-filled, and of growing a block.
#include <benchmark/benchmark.h>

#include "platform/kernel/kernel_factory.h"

namespace {

hq::KernelHandle makeKernel() {
  hq::KernelConfig config;
  config.logFile = "/dev/null";
  return hq::createHostKernel(config);
}

void allocFree(benchmark::State& state, uint32_t flags) {
  auto kernel = makeKernel();
  hq::MemPool* pool = kernel->hqPoolCreate(nullptr, nullptr, "bench");
  auto size = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    void* block = pool->hqPoolAlloc(size, flags);
    benchmark::DoNotOptimize(block);
    pool->hqPoolFree(block);
  }
  pool->hqPoolDestroy();
}

void BM_PoolAllocFree(benchmark::State& state) { allocFree(state, 0); }
void BM_PoolAllocFreeZeroed(benchmark::State& state) { allocFree(state, hq::HQ_POOL_ZERO); }

// Filling a pool and destroying it with every block still held.
void BM_PoolAllocManyThenDestroy(benchmark::State& state) {
  auto kernel = makeKernel();
  for (auto _ : state) {
    hq::MemPool* pool = kernel->hqPoolCreate(nullptr, nullptr, "bench");
    for (int64_t i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(pool->hqPoolAlloc(48, 0));
    pool->hqPoolDestroy();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PoolReallocGrow(benchmark::State& state) {
  auto kernel = makeKernel();
  hq::MemPool* pool = kernel->hqPoolCreate(nullptr, nullptr, "bench");
  for (auto _ : state) {
    void* block = pool->hqPoolAlloc(16, 0);
    for (uint64_t size = 32; size <= 4096; size *= 2) block = pool->hqPoolRealloc(block, size, 0);
    pool->hqPoolFree(block);
  }
  pool->hqPoolDestroy();
}

// Free and realloc among many live blocks: the cost must not depend on how many the pool holds.
void BM_PoolFreeAndReallocAmongLive(benchmark::State& state) {
  auto kernel = makeKernel();
  hq::MemPool* pool = kernel->hqPoolCreate(nullptr, nullptr, "bench");
  for (int64_t i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(pool->hqPoolAlloc(48, 0));
  for (auto _ : state) {
    void* block = pool->hqPoolAlloc(48, 0);
    block = pool->hqPoolRealloc(block, 96, 0);
    pool->hqPoolFree(block);
  }
  pool->hqPoolDestroy();
}

}  // namespace

BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_PoolAllocFreeZeroed)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_PoolAllocManyThenDestroy)->Arg(1000);
BENCHMARK(BM_PoolReallocGrow);
BENCHMARK(BM_PoolFreeAndReallocAmongLive)->Arg(1000)->Arg(500000);

// Fuzz target: the LDIF configuration reader on arbitrary file bytes, read through hqfileio's
// line reader as the load does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "hatcher/config/ldif/ldif_load.h"
#include "platform/extensions/hqfileio/file_stream.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_option_set.h"

namespace {

// Every block of one input comes from here and goes back to the heap with it.
class HeapPool final : public hq::MemPool {
 public:
  void hqPoolDestroy() override {}
  void* hqPoolAlloc(uint64_t size, uint32_t flags) override {
    return (flags & hq::HQ_POOL_ZERO) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
  }
  void hqPoolFree(void* block) override { free(block); }
  void* hqPoolRealloc(void* block, uint64_t size, uint32_t) override { return realloc(block, size ? size : 1); }
};

hq::HostKernel* kernel() {
  static hq::KernelHandle handle = [] {
    hq::KernelConfig config;
    config.rootLevel = hq::LOG_TRACE;  // the listing with its masking is fuzzed too
    config.logFile = "/dev/null";
    return hq::createHostKernel(config);
  }();
  return handle.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hqKernel = kernel();
  int fd = memfd_create("ldif", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  hq::fileio::FileStream* stream = new hq::fileio::FileStream(fd);
  HeapPool pool;
  hq::LdifDefinitions defs;
  hq::shtcLdifReadRecords(stream, &pool, hqKernel->loggerService()->defaultLogger(), &defs);
  hq::hqTypedOptionSetFree(&pool, defs.set);
  stream->release();
  return 0;
}

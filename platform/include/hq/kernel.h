// HostKernel: the kernel's table of services handed to every module through hqextent/hqextver.
// Methods are declared in the order of the kernel's slots; operations the modules use without a
// slot number follow the numbered ones.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hq/extension.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "hq/host_task.h"
#include "hq/host_thread.h"
#include "hq/logger.h"
#include "hq/mem_pool.h"
#include "hq/nls.h"
#include "hq/status.h"
#include "hq/status_sink.h"
#include "hq/stream.h"

namespace hq {

class IdentityService;

struct SinkAttrs {
  uint32_t reserved[22] = {};
};

// Named value types.
inline constexpr uint32_t HQ_NV_TEXT = 4;     // UTF-16 text
inline constexpr uint32_t HQ_NV_POINTER = 5;  // an 8-byte pointer

// hqSysQuery selectors and their flags.
inline constexpr uint32_t HQ_SYSQ_CLOCK = 16;  // out: ClockRec; flags 0x10800000
inline constexpr uint32_t HQ_SYSQ_TRAP = 33;   // out: u32 trap acknowledgement; flags 0x10000000

// The kernel clock: seconds of the realtime clock, and the adjustment subtracted from it to get a
// value that only grows (so first - second is monotonic).
struct ClockRec {
  double first;
  double second;
};

// Formatting context handed to hqFormatV: the call context whose runtime asked, or null.
struct FormatContext {
  void* callContext;
  uint64_t reserved;
};

// An execution context: a named place where calls of another object world (COM) run. Its runner
// is what invokeCall hands a request to.
class ExecRunner {
 public:
  virtual void runCall(void* request, uint32_t* result) = 0;

 protected:
  ~ExecRunner() = default;
};
class ExecContext;
// The record of one attachment; the caller owns it from attach to detach, its content is the
// kernel's.
struct ExecAttach {
  uint64_t words[2] = {};
};

class HostKernel {
 public:
  virtual HostEvent* hqEventCreate(const EventAttrs* attrs, StatusSink* sink, const char* name) = 0;  // 2
  virtual HostLock* hqLockCreate(const LockAttrs* attrs, StatusSink* sink, const char* name) = 0;     // 3
  virtual Stream* hqStreamOpen(const StreamOpenSpec* spec, StatusSink* sink, uint64_t reserved) = 0;  // 4
  virtual StatusSink* hqSinkCreate(const SinkAttrs* attrs, StatusSink* sink, const char* name) = 0;   // 5
  virtual MemPool* hqPoolCreate(const PoolAttrs* attrs, StatusSink* sink, const char* name) = 0;      // 6
  virtual HostMap* hqMapCreate(const MapAttrs* attrs, StatusSink* sink, const char* name) = 0;        // 8
  // Loads lib<name>.so from the module folder; null (with a post to the sink) when the name is
  // refused, the library is missing or its version or entry is wrong.
  virtual ExtModuleHeader* hqExtLoad(const char16_t* name, uint32_t length, StatusSink* sink) = 0;    // 9
  virtual HostTask* hqTaskCurrent() = 0;                                                              // 11
  // Nonzero when the host option is set; "OSENV.NAME" asks the environment.
  virtual uint32_t hqOptionIsSet(const char16_t* name, uint32_t length) = 0;                          // 13
  // type HQ_NV_TEXT: out receives UTF-16 units, *size is in bytes; HQ_E_BUFFER_TOO_SMALL with the
  // needed size. "OSENV.NAME" reads the environment. HQ_E_VALUE_NOT_FOUND when unset.
  virtual Status hqNamedValueGet(const char16_t* name, uint32_t length, uint32_t type, void* out,
                                 uint64_t* size) = 0;                                                 // 14
  // 0, or HQ_W_UUID: both mean a version-4 UUID was made (GUID field layout).
  virtual Status hqUuidCreate(uint8_t out[16]) = 0;                                                   // 18
  virtual StatusSink* statusSink() = 0;                                                               // 26
  virtual NlsService* nlsService() = 0;                                                               // 27: or null
  virtual LoggerService* loggerService() = 0;                                                         // 31
  virtual Status hqSysQuery(uint32_t selector, void* out, uint32_t flags) = 0;                        // 33
  virtual HostTask* defaultTask() = 0;                                                                // 180
  virtual Status hqFormatV(FormatContext* context, const char16_t* fmt, uint32_t fmtLen,
                           char16_t* buf, uint64_t cap, uint64_t* outLen, uint64_t reserved,
                           va_list args) = 0;                                                         // 231

  // Without slot numbers.
  // A later set replaces the value. HQ_NV_TEXT: value is the text, size its bytes (0: up to its
  // NUL); HQ_NV_POINTER: value is the pointer itself, size is ignored. Names under "OSENV." are
  // read-only (HQ_E_NOT_SUPPORTED).
  virtual Status hqNamedValueSet(const char16_t* name, uint32_t length, uint32_t flags,
                                 uint32_t type, const void* value, uint64_t size, uint64_t r1,
                                 uint64_t r2) = 0;
  virtual Status hqNamedValueRemove(const char16_t* name, uint32_t length) = 0;
  virtual HostThread* hqThreadCreate(const ThreadSpec* spec, StatusSink* sink, const char* name) = 0;
  // The execution context `name`, made on first use; the first non-null runner given to it stays
  // its runner. Contexts live as long as the kernel.
  virtual ExecContext* hqExecCtxOpen(const char* name, ExecRunner* runner) = 0;
  // Counts the calling thread as a task of the context `name` (made on first use) until the
  // matching detach, and answers the thread's task; null (posted to the sink) on failure.
  // Attachments of one thread nest.
  virtual HostTask* hqExecCtxAttach(ExecAttach* attach, StatusSink* sink, const char* name) = 0;
  virtual void hqExecCtxDetach(ExecAttach* attach) = 0;
  // Runs `request` through the context's runner on the calling thread, attached to the context
  // for the call, and returns once it finished; *result is what the runner wrote
  // (0x8000FFFF, COM's unexpected failure, when the context has no runner). r1, r2: 0.
  virtual void invokeCall(ExecContext* context, void* request, uint32_t* result, uint64_t r1,
                          uint64_t r2) = 0;
  // The hosting program's identity service (logons, callers' credentials, the identity
  // information word), or null when the host lent none.
  virtual IdentityService* identityService() { return nullptr; }
  // Lends the kernel the host's identity service, which must outlive its use; null takes it back.
  virtual void setIdentityService(IdentityService* service) { (void)service; }

 protected:
  ~HostKernel() = default;
};

}  // namespace hq

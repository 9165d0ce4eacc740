#include "runtime/frame/module_frame.h"

#include <atomic>
#include <cstring>

#include "runtime/frame/version_record_data.h"

// Linux has no library entry point for the kernel to hook, so the operating system's entry of
// these exports has no counterpart here: the kernel's calls below are the module's only set-up.

hq::HostKernel* hqKernel = nullptr;

namespace {

// The kernel calls these entries again for a module it has loaded already, while the module's
// threads read hqKernel: storing only a new value keeps those calls from writing under readers.
// Two first loads of a module on two threads both call it: the look and the store are atomic.
void keepKernel(hq::HostKernel* kernel) {
  std::atomic_ref<hq::HostKernel*> kept(hqKernel);
  if (kept.load(std::memory_order_acquire) != kernel) kept.store(kernel, std::memory_order_release);
}

}  // namespace

extern "C" {

hq::Status hqextent(hq::HostKernel* kernel) {
  keepKernel(kernel);
  return hq::HQ_OK;
}

hq::Status hqextver(hq::HostKernel* kernel, uint64_t* version, uint64_t* release) {
  *version = 7;
  *release = 1;
  keepKernel(kernel);
  return hq::HQ_OK;
}

hq::Status hqvercn1(hq::VersionRecord* out) {
  std::memcpy(out, &hqVersionRecord, sizeof(hq::VersionRecord));
  return hq::HQ_OK;
}

}  // extern "C"

#include "runtime/frame/module_frame.h"

#include <cstring>

#include "runtime/frame/version_record_data.h"

// Linux has no library entry point for the kernel to hook, so the operating system's entry of
// these exports has no counterpart here: the kernel's calls below are the module's only set-up.

hq::HostKernel* hqKernel = nullptr;

extern "C" {

hq::Status hqextent(hq::HostKernel* kernel) {
  hqKernel = kernel;
  return hq::HQ_OK;
}

hq::Status hqextver(hq::HostKernel* kernel, uint64_t* version, uint64_t* release) {
  *version = 7;
  *release = 1;
  hqKernel = kernel;
  return hq::HQ_OK;
}

hq::Status hqvercn1(hq::VersionRecord* out) {
  std::memcpy(out, &hqVersionRecord, sizeof(hq::VersionRecord));
  return hq::HQ_OK;
}

}  // extern "C"

// The module frame: the kernel table this module was handed, and the exports every module carries.
#pragma once

#include <cstdint>

#include "hq/kernel.h"
#include "hq/version_record.h"

// The kernel's service table for this module; null until hqextent or hqextver ran. Every module
// has its own (hidden visibility keeps the copies apart).
extern hq::HostKernel* hqKernel;

extern "C" {
__attribute__((visibility("default"))) hq::Status hqextent(hq::HostKernel* kernel);
__attribute__((visibility("default"))) hq::Status hqextver(hq::HostKernel* kernel, uint64_t* version,
                                                           uint64_t* release);
__attribute__((visibility("default"))) hq::Status hqvercn1(hq::VersionRecord* out);
}

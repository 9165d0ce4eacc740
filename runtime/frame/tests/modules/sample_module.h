// The object the sample modules' entries return: just enough to see, from a host, what the
// module frame inside a loaded library holds and that the library logs through its own kernel.
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/kernel.h"
#include "hq/version_record.h"

namespace hq {

class SampleModule : public ExtModuleHeader {
 public:
  // The library's own hqKernel cell and its value.
  virtual HostKernel* const* kernelCell() = 0;
  // Through the library's own hqvercn1.
  virtual Status readVersionRecord(VersionRecord* out) = 0;
  // Writes "sample <module> record <n>" at `level` to the logger "Sample" of its kernel.
  virtual void logRecord(uint32_t level, uint32_t n) = 0;

 protected:
  ~SampleModule() = default;
};

}  // namespace hq

// Modules and extensions: what a module entry returns, and how the kernel hands it over.
//
// Every module library exports hqextent, hqextver, hqvercn1 and its entry, named after the module
// (lib<name>.so exports <name>). The kernel calls hqextver (or hqextent) with its table, then the
// entry with an ExtContext; the entry returns its object, whose first part is ExtModuleHeader.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class HostKernel;
class StatusSink;
struct VersionRecord;

// Handed to a module entry: the kernel it was loaded by and the sink of the loading call.
struct ExtContext {
  HostKernel* kernel;
  StatusSink* sink;
  const char* moduleName;  // 8-bit, as loaded
};

// The leading part of every object a module entry returns.
class ExtModuleHeader {
 public:
  // The loader's release entry: the module's destroy runs, then the library reference is dropped
  // (the library stays mapped: objects may outlive the reference).
  void release() {
    if (releaseEntry) releaseEntry(this);
  }
  // Interface version of the extension interface the module implements: 7, 1, 1.
  virtual Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) = 0;
  virtual Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) = 0;
  // Destroys the object and whatever the module made at its entry (its pool, for one).
  virtual void destroy() = 0;

  // Filled by the kernel's loader.
  void (*releaseEntry)(ExtModuleHeader* self) = nullptr;
  void* loaderCookie = nullptr;
  ExtContext* hostContext = nullptr;

 protected:
  ~ExtModuleHeader() = default;  // only destroy() ends an object
};

// Shapes of the exports.
using ExtEntFn = Status (*)(HostKernel* kernel);
using ExtVerFn = Status (*)(HostKernel* kernel, uint64_t* version, uint64_t* release);
using VerCn1Fn = Status (*)(VersionRecord* out);
using ModuleEntryFn = ExtModuleHeader* (*)(ExtContext* context);

}  // namespace hq

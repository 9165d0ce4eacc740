/*
 * Reads a loaded module's interface version and version record through two functions it exports,
 * and prints them slot by slot. The module is looked up by path without being loaded; both exports
 * must be present before either is called. The report goes to the given stream, failures to
 * stderr.
 */
#include "platform/host/module_report.h"

#include <dlfcn.h>

#include <cinttypes>
#include <cstring>
#include <iterator>

#include "hq/extension.h"
#include "hq/version_record.h"

namespace hq {
namespace {

const char* const kSlotNames[] = {
    "release",      "build area",   "(empty)",     "build time",  "family",
    "token",        "family",       "token",       "(empty)",     "version word",
    "separator",    "(empty)",      "hot-fix key", "token",       "image description",
    "platform tag", "build date",
};

// Treats the record as 26 slots of 8 bytes: slot 3 is printed as a number, the others as text
// pointers that may be null. Slots 17 to 25 lie past the 17 names and are labelled "(unused)".
void printRecord(const VersionRecord& record, std::FILE* out) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t slot = 0; slot < 26; ++slot) {
    const char* label = slot < std::size(kSlotNames) ? kSlotNames[slot] : "(unused)";
    if (slot == 3) {
      std::fprintf(out, "  %2zu %-17s %" PRIu64 "\n", slot, label, record.buildTime);
      continue;
    }
    const char* text = nullptr;
    // Copies the pointer out of the raw bytes; slot 4, for example, is read from bytes 32 to 39.
    std::memcpy(&text, bytes + slot * 8, sizeof text);
    if (text) std::fprintf(out, "  %2zu %-17s \"%s\"\n", slot, label, text);
    else std::fprintf(out, "  %2zu %-17s null\n", slot, label);
  }
}

}  // namespace

bool printModuleReport(HostKernel* kernel, const std::string& moduleDir, const std::string& name,
                       std::FILE* out) {
  // RTLD_NOLOAD: only the library the kernel opened is looked at, nothing is loaded here.
  std::string path = moduleDir + "/lib" + name + ".so";
  // Null when the library is not loaded yet; otherwise this takes a reference that dlclose must
  // give back.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) {
    std::fprintf(stderr, "srvhatch: %s is not loaded\n", path.c_str());
    return false;
  }
  auto extver = reinterpret_cast<ExtVerFn>(dlsym(handle, "hqextver"));
  auto vercn1 = reinterpret_cast<VerCn1Fn>(dlsym(handle, "hqvercn1"));
  bool ok = extver && vercn1;
  if (ok) {
    // Handing the same table over again changes nothing in the module.
    uint64_t version = 0, release = 0;
    extver(kernel, &version, &release);
    VersionRecord record{};
    vercn1(&record);
    std::fprintf(out, "interface version %" PRIu64 ".%" PRIu64 "\nversion record:\n", version, release);
    printRecord(record, out);
  } else {
    std::fprintf(stderr, "srvhatch: %s lacks hqextver or hqvercn1\n", path.c_str());
  }
  dlclose(handle);  // drops only the reference taken above
  return ok;
}

}  // namespace hq

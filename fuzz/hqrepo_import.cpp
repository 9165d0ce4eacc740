// Fuzz target: an LDIF file imported into a repository as hqrepo does. What is imported must be
// written and read back whole, and exported and imported again it must give the same repository.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/extensions/hqfileio/file_stream.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "services/metaserver/repository/meta_repository.h"
#include "tools/hqrepo/ldif_export.h"
#include "tools/hqrepo/ldif_import.h"
#include "tools/hqrepo/ldif_records.h"

namespace {

hq::HostKernel* kernel() {
  static hq::KernelHandle handle = [] {
    hq::KernelConfig config;
    config.logFile = "/dev/null";
    return hq::createHostKernel(config);
  }();
  return handle.get();
}

std::vector<hq::repo::LdifRecord> records(const uint8_t* data, size_t size) {
  std::vector<hq::repo::LdifRecord> out;
  int fd = memfd_create("ldif", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) close(fd);
    return out;
  }
  hq::Stream* stream = new hq::fileio::FileStream(fd);
  std::string error;
  hq::repo::readLdifRecords(stream, &out, &error);
  stream->release();
  return out;
}

// What import makes of the records, as its file text; empty when it refuses them.
std::string imported(const std::vector<hq::repo::LdifRecord>& input) {
  hq::meta::Repository repository;
  std::vector<std::string> notes;
  std::string error;
  if (!hq::repo::importLdif(input, "F", &repository, &notes, &error)) return {};
  if (!hq::meta::checkRepository(repository, &error)) return {};
  return hq::meta::writeRepository(repository);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hqKernel = kernel();
  const std::string text = imported(records(data, size));
  if (text.empty()) return 0;
  hq::meta::Repository back;
  std::string error;
  if (!hq::meta::readRepository(text, &back, &error)) std::abort();
  std::vector<std::string> notes;
  const std::string ldif = hq::repo::exportLdif(back, &notes);
  if (imported(records(reinterpret_cast<const uint8_t*>(ldif.data()), ldif.size())) != text) std::abort();
  return 0;
}

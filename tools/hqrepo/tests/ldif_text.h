// LDIF text read as hqrepo reads a file: through the configuration's LDIF reader, with a kernel
// made once for the test program.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/extensions/hqfileio/file_stream.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "tools/hqrepo/ldif_records.h"

namespace hq::repo::testing {

// Safe to call repeatedly: the static handle builds the kernel on the first call and keeps it
// alive to the end of the program, while hqKernel merely borrows the pointer.
inline void useKernel() {
  static KernelHandle kernel = [] {
    KernelConfig config;
    config.rootLevel = LOG_ERROR;
    return createHostKernel(config);
  }();
  hqKernel = kernel.get();
}

inline std::vector<LdifRecord> recordsOf(const std::string& text) {
  useKernel();
  std::vector<LdifRecord> records;
  const int fd = memfd_create("ldif", MFD_CLOEXEC);
  // The write leaves the offset at the end, so without the seek the stream would read nothing.
  if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()) || lseek(fd, 0, SEEK_SET) != 0)
    return records;
  Stream* stream = new fileio::FileStream(fd);
  std::string error;
  // The error text is dropped; a test notices a failed read by the records it lacks.
  readLdifRecords(stream, &records, &error);
  stream->release();
  return records;
}

// A file that cannot be opened gives an empty text, so comparing it with real content fails.
inline std::string fileText(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
    std::fclose(file);
  }
  return text;
}

}  // namespace hq::repo::testing

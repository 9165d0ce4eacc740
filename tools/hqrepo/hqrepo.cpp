// hqrepo: moves a Server Hatcher configuration between an LDIF file and a metadata repository
// file (docs/metadata.md, "hqrepo"), so that one configuration serves every source.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "services/metaserver/repository/meta_repository.h"
#include "tools/hqrepo/ldif_export.h"
#include "tools/hqrepo/ldif_import.h"
#include "tools/hqrepo/ldif_records.h"
#include "services/metaserver/repository/private_file.h"
#include "tools/hqrepo/repo_command.h"

namespace {

int fail(const std::string& message) {
  hq::flushLogWriters();
  std::fprintf(stderr, "hqrepo: %s\n", message.c_str());
  return 1;
}

void printNotes(const std::vector<std::string>& notes) {
  hq::flushLogWriters();
  for (const std::string& note : notes) std::fprintf(stderr, "hqrepo: %s\n", note.c_str());
}

int runImport(const hq::repo::RepoCommand& command) {
  // The LDIF reader logs the records it refuses through the kernel, on standard error.
  hq::KernelConfig config;
  config.rootLevel = hq::LOG_WARN;
  hq::KernelHandle kernel = hq::createHostKernel(config);
  if (!kernel) return 1;
  hqKernel = kernel.get();
  std::vector<hq::repo::LdifRecord> records;
  std::string error;
  const bool read = hq::repo::readLdifFile(command.input, &records, &error);
  hqKernel = nullptr;
  kernel.reset();
  if (!read) return fail(error);
  hq::meta::Repository repository;
  std::vector<std::string> notes;
  if (!hq::repo::importLdif(records, command.name, &repository, &notes, &error))
    return fail(command.input + ": " + error);
  printNotes(notes);
  // Nothing to import is a wrong file far more often than a wish for an empty repository.
  if (repository.objects.empty()) return fail(command.input + ": no hatcher, server or login record could be imported");
  if (!hq::meta::checkRepository(repository, &error)) return fail(command.input + ": " + error);
  if (!hq::meta::writePrivateFile(command.output, hq::meta::writeRepository(repository), &error)) return fail(error);
  return 0;
}

int runExport(const hq::repo::RepoCommand& command) {
  hq::meta::Repository repository;
  std::string error;
  // The reader names the file in its reason.
  if (!hq::meta::readRepositoryFile(command.input, &repository, &error)) return fail(error);
  std::vector<std::string> notes;
  const std::string text = hq::repo::exportLdif(repository, &notes);
  printNotes(notes);
  if (!hq::meta::writePrivateFile(command.output, text, &error)) return fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  hq::repo::RepoCommand command;
  if (int status = hq::repo::parseRepoCommand(argc, argv, &command); status >= 0) return status;
  return command.kind == hq::repo::RepoCommand::kImport ? runImport(command) : runExport(command);
}

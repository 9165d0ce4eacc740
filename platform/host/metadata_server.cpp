/*
 * Turns the metadata option texts into the settings the runtime takes. The user and repository are
 * converted to UTF-16 first, then the settings are passed over in one call, and a refusal is put
 * in words with its status code. The password is wiped on both outcomes.
 */
#include "platform/host/metadata_server.h"

#include <cstdio>

#include "hq/kernel.h"
#include "hq/rux.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/host/secret_source.h"

namespace hq {
namespace {

Status handOver(HostKernel* kernel, const rux::MetadataOptionTexts& options, const std::u16string& user,
                const std::u16string& repository, const std::u16string& password) {
  // The settings only point into the caller's strings, which outlive the call below. An empty CA
  // file, user or password goes over as null.
  RuxMetadataSettings settings;
  settings.address = options.address.c_str();
  settings.caFile = options.caFile.empty() ? nullptr : options.caFile.c_str();
  settings.user = user.empty() ? nullptr : user.data();
  settings.userLength = static_cast<uint32_t>(user.size());
  settings.password = password.empty() ? nullptr : password.data();
  settings.passwordLength = static_cast<uint32_t>(password.size());
  settings.repository = repository.data();
  settings.repositoryLength = static_cast<uint32_t>(repository.size());
  auto* rux = static_cast<RuxExtension*>(kernel->hqExtLoad(u"hqruxen", 7, kernel->statusSink()));
  if (!rux) return HQ_E_EXT_NOT_FOUND;
  Status status = rux->setMetadataServer(settings);
  rux->release();
  return status;
}

}  // namespace

bool useMetadataServer(HostKernel* kernel, const rux::MetadataOptionTexts& options, std::u16string& password,
                       std::string* why) {
  std::u16string user;
  std::u16string repository;
  // Stays in place when a conversion fails, so that path also returns false.
  Status status = HQ_E_INVALID_ARG;
  if (!fileio::appendUtf16FromUtf8(options.user, user) || !fileio::appendUtf16FromUtf8(options.repository, repository))
    *why = "the metadata user or repository is not UTF-8 text";
  else if ((status = handOver(kernel, options, user, repository, password)) != HQ_OK) {
    // "0x", eight digits and the terminator need 11 bytes.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", status);
    *why = "the runtime does not take the metadata server " + options.address + " (status " + code + ")";
  }
  wipeSecret(password);
  return status == HQ_OK;
}

}  // namespace hq

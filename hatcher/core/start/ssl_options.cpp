/*
 * Reads the SSL options from the kernel's named values into one pool record and keeps it only if
 * it identifies a certificate. shtcSslOptionsRead sets the two flags, reads the texts row by row,
 * and then either hands the record to the configuration or frees it. The texts and the record come
 * from the configuration's pool, so they must go back to that same pool.
 */
#include "hatcher/core/start/ssl_options.h"

#include <span>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// Each row pairs an option's name with the members that receive its text and length, so readText
// can serve them all. nameLength must match the name: SSLCERTISS has 10 units.
struct SslText {
  const char16_t* name;
  uint32_t nameLength;
  char16_t* SslOptions::*text;
  uint64_t SslOptions::*length;
};

constexpr SslText kTexts[] = {
    {u"SSLCERTISS", 10, &SslOptions::certIssuer, &SslOptions::certIssuerLength},
    {u"SSLCERTSERIAL", 13, &SslOptions::certSerial, &SslOptions::certSerialLength},
    {u"SSLCERTSUBJ", 11, &SslOptions::certSubject, &SslOptions::certSubjectLength},
};
// The certificate and key of the launched servers' own TLS, when they have one (srvhatch's
// --server-tls-cert); never needed for the record to be kept.
constexpr SslText kServerTexts[] = {
    {u"SSLCERTLOC", 10, &SslOptions::certLocation, &SslOptions::certLocationLength},
    {u"SSLPVTKEYLOC", 12, &SslOptions::privateKeyLocation, &SslOptions::privateKeyLocationLength},
};

bool optionSet(HostKernel* kernel, const char16_t* name, uint32_t length, const char16_t* envName,
               uint32_t envLength) {
  // Either spelling is enough, the plain name or the one with the OSENV prefix.
  return kernel->hqOptionIsSet(name, length) || kernel->hqOptionIsSet(envName, envLength);
}

// The option's text into the configuration's pool; HQ_E_OPTION_NOT_SET when it has none.
Status readText(HatcherConfig* config, const SslText& row, SslOptions* options) {
  HostKernel* kernel = config->hatcher->kernel;
  uint64_t size = 0;
  // The first call passes no buffer and just asks for the size, so a too-small status is expected
  // here and not a failure.
  Status status = kernel->hqNamedValueGet(row.name, row.nameLength, HQ_NV_TEXT, nullptr, &size);
  if (status == HQ_E_VALUE_NOT_FOUND) return HQ_E_OPTION_NOT_SET;
  if (status != HQ_OK && status != HQ_E_BUFFER_TOO_SMALL) return status;
  // Two bytes more than the size, zeroed and not offered to the second call, so the text ends in a
  // null unit.
  auto* text = static_cast<char16_t*>(config->pool->hqPoolAlloc(size + 2, HQ_POOL_ZERO));
  if (!text) return HQ_E_NOMEM;
  status = kernel->hqNamedValueGet(row.name, row.nameLength, HQ_NV_TEXT, text, &size);
  if (status != HQ_OK) {
    config->pool->hqPoolFree(text);
    return status;
  }
  options->*row.text = text;
  // The kernel counts bytes and the record counts UTF-16 units: a size of 20 gives a length of 10.
  options->*row.length = size / 2;
  return HQ_OK;
}

// Also lists texts that are not read here, so that the record can be freed whoever filled them. A
// new text member of SslOptions has to be added to this list or it stays allocated.
void freeTexts(MemPool* pool, SslOptions* options) {
  for (char16_t* SslOptions::*text :
       {&SslOptions::certLocation, &SslOptions::privateKeyLocation, &SslOptions::caListLocation,
        &SslOptions::certIssuer, &SslOptions::certSerial, &SslOptions::certSubject,
        &SslOptions::crlLocation, &SslOptions::pkcs12Location, &SslOptions::extra1,
        &SslOptions::extra2})
    poolRelease(pool, options->*text);
}

}  // namespace

Status shtcSslOptionsRead(HatcherConfig* config) {
  auto* options = poolNew<SslOptions>(config->pool);
  if (!options) return HQ_E_NOMEM;
  HostKernel* kernel = config->hatcher->kernel;
  options->clientAuth = optionSet(kernel, u"SSLCLIENTAUTH", 13, u"OSENV.SSLCLIENTAUTH", 19);
  options->crlCheck = optionSet(kernel, u"SSLCRLCHECK", 11, u"OSENV.SSLCRLCHECK", 17);
  for (const auto& rows : {std::span<const SslText>(kTexts), std::span<const SslText>(kServerTexts)})
    for (const SslText& row : rows) {
      Status status = readText(config, row, options);
      // An option that is not set is no error at this point; whether enough of them are there is
      // judged after all rows are read.
      if (status == HQ_OK || status == HQ_E_OPTION_NOT_SET) continue;
      freeTexts(config->pool, options);
      config->pool->hqPoolFree(options);
      return status;
    }
  // An issuer without a serial, or a serial without an issuer, does not identify a certificate,
  // and a certificate location alone does not count either.
  if (options->certSubject || (options->certIssuer && options->certSerial)) {
    config->sslOptions = options;
    return HQ_OK;
  }
  // Names each absent identifying option: with just the issuer set, SSLCERTSERIAL and SSLCERTSUBJ
  // are logged. HQ_OK still follows, since a configuration without SSL is a valid one.
  for (const SslText& row : kTexts)
    if (!(options->*row.text))
      HQ_LOG_TEXT(config->hatcher->logger, LOG_DEBUG,
                  u"SSL support is disabled due to missing %s option.", row.name);
  freeTexts(config->pool, options);
  config->pool->hqPoolFree(options);
  return HQ_OK;
}

void shtcSslOptionsFree(HatcherConfig* config) {
  if (!config->sslOptions) return;
  // The texts go first, because their pointers are read from the record that is released next.
  freeTexts(config->pool, config->sslOptions);
  poolRelease(config->pool, config->sslOptions);
}

}  // namespace hq

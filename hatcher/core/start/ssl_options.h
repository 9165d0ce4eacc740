// The SSL options of a configuration, read from the host options when it is loaded.
#pragma once

#include "hq/status.h"

namespace hq {

struct HatcherConfig;

// Fills config->sslOptions when a certificate subject, or an issuer and a serial, are set;
// otherwise leaves it null (saying at DEBUG which option is missing). A read failure other than
// "not set" is returned and nothing is kept.
Status shtcSslOptionsRead(HatcherConfig* config);

// Frees the texts and the record, and clears config->sslOptions.
void shtcSslOptionsFree(HatcherConfig* config);

}  // namespace hq

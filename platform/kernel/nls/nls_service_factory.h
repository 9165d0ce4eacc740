// The kernel's national-language service, made once per kernel.
#pragma once

#include "hq/nls.h"

namespace hq {

// Null when the service cannot be made; the kernel then reports no service (slot 27 null).
NlsService* createNlsService(HostKernel* kernel);
void destroyNlsService(NlsService* service);

}  // namespace hq

// How the runtime reaches the kernel's national-language service.
#pragma once

#include "hq/nls.h"

namespace hq {

// The service of this module's kernel, or null when there is no kernel or no service.
NlsService* currentNls();

// Makes sure the service holds the Unicode-data extension ("hqnlsudb"), loading it through the
// service's own kernel when its cell is empty; a failed load leaves the cell empty, so the next
// call tries again.
void ensureUnicodeData(NlsService* service);

}  // namespace hq

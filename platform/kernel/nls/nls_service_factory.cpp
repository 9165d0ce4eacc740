#include "platform/kernel/nls/nls_service_factory.h"

namespace hq {

NlsService* createNlsService(HostKernel*) { return nullptr; }
void destroyNlsService(NlsService*) {}

}  // namespace hq

/*
 * Makes and destroys the service on the heap, turning a failed allocation into null instead of an
 * exception.
 */
#include "platform/kernel/nls/nls_service_factory.h"

#include <new>

#include "platform/kernel/nls/nls_service_impl.h"

namespace hq {

NlsService* createNlsService(HostKernel* kernel) { return new (std::nothrow) NlsServiceImpl(kernel); }

void destroyNlsService(NlsService* service) { delete service; }

}  // namespace hq

#include "runtime/unicode/nls_link.h"

#include <atomic>

#include "hq/kernel.h"
#include "runtime/frame/module_frame.h"

namespace hq {

NlsService* currentNls() { return hqKernel ? hqKernel->nlsService() : nullptr; }

void ensureUnicodeData(NlsService* service) {
  // The cell is shared by every module of the process and written without a lock; the atomic
  // exchange keeps two racing loads from losing one extension reference.
  std::atomic_ref<void*> cell(service->udbExtension);
  if (cell.load(std::memory_order_acquire) || !service->kernel) return;
  ExtModuleHeader* loaded = service->kernel->hqExtLoad(u"hqnlsudb", 8, nullptr);
  if (!loaded) return;
  void* expected = nullptr;
  if (!cell.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) loaded->release();
}

}  // namespace hq

// The names a user-to-host affinity goes by: the identity the host establishes for the calling
// thread, and the client's user name the core leaves in the thread's diagnostic context.
#include <vector>

#include "algorithms/pickgrid/grid_choice.h"
#include "hq/identity_service.h"
#include "hq/kernel.h"
#include "hq/logger.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

constexpr uint32_t kDomainUnits = 256;

}  // namespace

Status lbalgGetUserName(LbProcessor* processor, std::u16string* user) {
  user->clear();
  if (!processor->checkPeerIdentity) {
    *user = u"lbuser";
    return HQ_OK;
  }
  IdentityService* identity = processor->identity;
  if (!identity) return HQ_E_NOT_SUPPORTED;
  std::vector<char16_t> domain(kDomainUnits), name(kDomainUnits);
  uint32_t domainLength = kDomainUnits;
  uint32_t nameLength = kDomainUnits;
  Status status = identity->hqIdCurrentName(domain.data(), &domainLength, name.data(), &nameLength, 0);
  if (status == SHTC_E_SERVERDEF_115) {
    // The user's name is longer: its size is known now.
    name.resize(nameLength);
    domainLength = kDomainUnits;
    status = identity->hqIdCurrentName(domain.data(), &domainLength, name.data(), &nameLength, 0);
  }
  if (status != HQ_OK) return status;
  if (nameLength == 0) return HQ_E_VALUE_NOT_FOUND;
  user->assign(name.data(), nameLength);
  if (domainLength > 0) user->append(u"@").append(domain.data(), domainLength);
  return HQ_OK;
}

bool lbalgGetClientUserName(std::u16string* user) {
  user->clear();
  LoggerService* loggers = hqKernel ? hqKernel->loggerService() : nullptr;
  DiagContext* diag = loggers ? loggers->hqDiagContext(0) : nullptr;
  const char16_t* name = diag ? diag->hqDiagGet(u"Client.UserName", 15) : nullptr;
  if (!name || !name[0]) return false;
  *user = name;
  return true;
}

}  // namespace hq

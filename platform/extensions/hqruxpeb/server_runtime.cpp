#include "platform/extensions/hqruxpeb/server_runtime.h"

#include <algorithm>

namespace hq {

Status ServerRuntimeImpl::getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) {
  *version = 7;
  *release = 1;
  *modification = 1;
  return HQ_OK;
}

Status ServerRuntimeImpl::getApiVersion(uint64_t* version, uint64_t* release,
                                        uint64_t* modification) {
  return getVersion(version, release, modification);
}

Status ServerRuntimeImpl::addHostAlias(const char16_t* primary, uint32_t primaryLength,
                                       const char16_t* alias, uint32_t aliasLength) {
  if (!primary || !alias) return HQ_E_INVALID_ARG;
  std::pair<std::u16string, std::u16string> entry{std::u16string(primary, primaryLength),
                                                  std::u16string(alias, aliasLength)};
  std::lock_guard lock(mutex_);
  if (std::find(aliases_.begin(), aliases_.end(), entry) == aliases_.end())
    aliases_.push_back(std::move(entry));
  return HQ_OK;
}

Status ServerRuntimeImpl::setDnsName(const char16_t* name, uint32_t length) {
  std::lock_guard lock(mutex_);
  dnsName_.assign(name ? name : u"", name ? length : 0);
  return HQ_OK;
}

}  // namespace hq

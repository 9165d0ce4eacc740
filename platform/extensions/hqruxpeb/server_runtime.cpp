/*
 * Keeps the server runtime's host aliases and DNS name, and answers version, class and proxy list
 * queries. Aliases live in a list that several objects may share, guarded by the list's own mutex,
 * while the DNS name belongs to one object and has a separate mutex. A rename is recorded as one
 * more alias, and proxyList builds its text from those pairs at each call.
 */
#include "platform/extensions/hqruxpeb/server_runtime.h"

#include <algorithm>
#include <cstring>

#include "hq/rux.h"
#include "runtime/rux/session_bind.h"
#include "runtime/unicode/case_map.h"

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
  std::lock_guard lock(aliases_->mutex);
  auto& pairs = aliases_->pairs;
  // Search and insertion happen under one lock, so two threads adding the same pair cannot both
  // append it. The comparison is exact: pairs that differ only in case are both kept.
  if (std::find(pairs.begin(), pairs.end(), entry) == pairs.end()) pairs.push_back(std::move(entry));
  return HQ_OK;
}

Status ServerRuntimeImpl::renameHost(const char16_t* newName, uint32_t newLength,
                                     const char16_t* oldName, uint32_t oldLength) {
  // The arguments swap places: the old name becomes the primary and the new one its alias.
  return addHostAlias(oldName, oldLength, newName, newLength);
}

const RuxClassDesc* ServerRuntimeImpl::catalogueClass(const RuxUuid& clsid) {
  BoundCallCtx bound;
  // A context that could not be bound gives null, the same answer as for an unknown class.
  if (bound.status() != HQ_OK) return nullptr;
  return bound.get()->objOps->catalogueClass(bound.get(), &clsid);
}

Status ServerRuntimeImpl::setDnsName(const char16_t* name, uint32_t length) {
  std::lock_guard lock(mutex_);
  // A null name clears the stored one, whatever length was passed.
  dnsName_.assign(name ? name : u"", name ? length : 0);
  return HQ_OK;
}

namespace {

bool sameHost(std::u16string_view a, std::u16string_view b, uint32_t flags) {
  if (flags & HQ_HOST_CASELESS) return hqStrEqualNoCase16(a.data(), a.size(), b.data(), b.size()) == 1;
  return a == b;
}

}  // namespace

std::u16string ServerRuntimeImpl::proxyText(std::u16string_view host, uint32_t flags) {
  std::u16string text;
  std::lock_guard lock(aliases_->mutex);
  for (const auto& [primary, alias] : aliases_->pairs) {
    // Skips pairs of other hosts and aliases that equal the host itself under the same flags. With
    // (alpha, ALPHA) recorded, a caseless query for alpha leaves ALPHA out, an exact one lists it.
    if (!sameHost(primary, host, flags) || sameHost(alias, host, flags)) continue;
    if (!text.empty()) text += u';';
    text += alias;
  }
  return text;
}

Status ServerRuntimeImpl::proxyList(CallCtx* ctx, const char16_t* host, uint32_t length,
                                    uint32_t flags, RuxString** out) {
  *out = nullptr;
  if (!host) return HQ_E_INVALID_ARG;
  // The text is a copy, so the alias lock is already released when the context is asked for a
  // string.
  const std::u16string text = proxyText(std::u16string_view(host, length), flags);
  // No further name is a success with a null string, not an error.
  if (text.empty()) return HQ_OK;
  RuxString* string = nullptr;
  if (Status status = ctx->ctxOps->newString(ctx, 1, uint32_t(text.size()), &string)) return status;
  std::memcpy(string->text(), text.data(), text.size() * sizeof(char16_t));
  *out = string;
  return HQ_OK;
}

}  // namespace hq

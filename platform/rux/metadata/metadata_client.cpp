/*
 * Holds the current binding to a metadata server and hands out what callers reach through it.
 * Configuring checks the settings, builds a link with its repository and object service, and swaps
 * them in under the mutex; no connection is made until a call goes through the link. Readers take
 * a shared reference under the same mutex and work on it after unlocking. Replaced bindings are
 * kept, because callers hold plain pointers into them.
 */
#include "platform/rux/metadata/metadata_client.h"

#include <new>

#include "platform/rux/metadata/metadata_address.h"
#include "platform/rux/metadata/metadata_interface.h"

namespace hq::rux {
namespace {

bool given(const char16_t* text, uint32_t length) { return text && length; }

// The login the settings give for `address`, or null when they do not fit it.
std::shared_ptr<MetadataLogin> loginFor(const MetadataAddress& address, const RuxMetadataSettings& settings) {
  // Either half counts as a login, so a user name alone is enough to be refused on a local socket.
  bool login = given(settings.user, settings.userLength) || given(settings.password, settings.passwordLength);
  auto made = std::make_shared<MetadataLogin>();
  // A local address yields an empty login rather than null, since null means refusal. A non-null
  // caFile is refused here even if its text is empty.
  if (!address.tls) return login || settings.caFile ? nullptr : made;
  if (!settings.caFile || !*settings.caFile || !given(settings.user, settings.userLength) ||
      !given(settings.password, settings.passwordLength))
    return nullptr;
  made->caFile = settings.caFile;
  made->user.assign(settings.user, settings.userLength);
  made->password.assign(settings.password, settings.passwordLength);
  return made;
}

}  // namespace

Status MetadataClient::configure(const RuxMetadataSettings& settings) {
  MetadataAddress address;
  std::string why;
  if (!settings.address || !parseMetadataAddress(settings.address, &address, &why) ||
      !given(settings.repository, settings.repositoryLength) || settings.timeoutMs == 0)
    return HQ_E_INVALID_ARG;
  std::shared_ptr<MetadataLogin> login = loginFor(address, settings);
  if (!login) return HQ_E_INVALID_ARG;
  std::chrono::milliseconds timeout(settings.timeoutMs);
  configure(addressConnector(address, std::move(login), timeout),
            std::u16string(settings.repository, settings.repositoryLength), timeout);
  return HQ_OK;
}

void MetadataClient::configure(MetadataConnector connector, std::u16string repository,
                               std::chrono::milliseconds timeout) {
  // Built before the lock is taken, so readers wait only for the swap.
  auto link = std::make_shared<MetadataLink>(std::move(connector), timeout);
  auto binding = std::make_shared<Binding>(std::move(link), std::move(repository));
  std::lock_guard lock(mutex_);
  if (binding_) replaced_.push_back(std::move(binding_));
  binding_ = std::move(binding);
}

std::shared_ptr<MetadataClient::Binding> MetadataClient::current() {
  std::lock_guard lock(mutex_);
  return binding_;
}

Status MetadataClient::interfaceFor(const RuxUuid* iid, RuxMetadataInterface** out) {
  if (!iid || !out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  std::shared_ptr<Binding> binding = current();
  // Comes before the identifier check, so without a server even an unknown identifier gives
  // HQ_E_NOT_SUPPORTED.
  if (!binding) return HQ_E_NOT_SUPPORTED;
  if (*iid != kRuxMetadataIid && *iid != kLbMetadataIid) return HQ_E_RUX_NO_INTERFACE;
  *out = new (std::nothrow) MetadataInterfaceUse(binding->link, binding->repository);
  return *out ? HQ_OK : HQ_E_NOMEM;
}

// The text outlives the local reference because the client keeps its binding, current or replaced,
// until it is destroyed.
const char16_t* MetadataClient::repository(uint32_t* length) {
  std::shared_ptr<Binding> binding = current();
  *length = binding ? static_cast<uint32_t>(binding->repository.size()) : 0;
  return binding ? binding->repository.data() : nullptr;
}

RuxMetadataObjects* MetadataClient::objects() {
  std::shared_ptr<Binding> binding = current();
  return binding ? &binding->objects : nullptr;
}

void MetadataClient::disconnect() {
  std::vector<std::shared_ptr<Binding>> bindings;
  {
    std::lock_guard lock(mutex_);
    // Copied, not moved out: the bindings must stay for the pointers already handed out.
    bindings = replaced_;
    if (binding_) bindings.push_back(binding_);
  }
  // Done outside the mutex, since a link's own lock can be held for a whole connection attempt and
  // would stall the readers here.
  for (const auto& binding : bindings) binding->link->disconnect();
}

}  // namespace hq::rux

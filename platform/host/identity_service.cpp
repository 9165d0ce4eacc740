/*
 * Keeps, for each thread, the account in force in a map guarded by one mutex, where each entry
 * owns one reference. A logon checks the password through PAM, finds the system account and stores
 * it; assuming a credential stores an existing one, and reverting removes the entry. Lookups
 * return an additional reference that the receiver must release.
 */
#include "platform/host/identity_service.h"

#include <string.h>

#include "hq/status_sink.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/pam/pam_password.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// A UTF-8 copy of a password that is overwritten before its memory goes back.
class PasswordCopy {
 public:
  PasswordCopy(const char16_t* text, uint32_t length) {
    text_.reserve(size_t(length) * 3 + 1);  // room enough for any text: no reallocation leaves copies
    // A UTF-16 unit needs at most three UTF-8 bytes, as a surrogate pair makes four from two
    // units. Null text is read as empty.
    valid_ = fileio::utf8FromUtf16({text ? text : u"", text ? length : 0}, text_);
  }
  // explicit_bzero is used because a plain memset just before the memory is freed may be optimised
  // away.
  ~PasswordCopy() { explicit_bzero(text_.data(), text_.capacity()); }
  bool valid() const { return valid_; }
  std::string_view text() const { return text_; }

 private:
  std::string text_;
  bool valid_ = false;
};

}  // namespace

SystemIdentityService::SystemIdentityService(HostKernel* kernel) : kernel_(kernel) {}

SystemIdentityService::~SystemIdentityService() {
  // Drops only the map's references; credentials handed out live on until their holders release
  // them.
  for (auto& [thread, account] : inForce_) account->release();
}

std::string SystemIdentityService::namedText(const char16_t* name, uint32_t length) {
  char16_t value[1024];
  // Goes in as the room in bytes and comes back as the bytes used: 20 bytes are 10 units. A failed
  // lookup yields empty text.
  uint64_t size = sizeof value;
  std::string text;
  if (kernel_ && kernel_->hqNamedValueGet(name, length, HQ_NV_TEXT, value, &size) == HQ_OK)
    fileio::utf8FromUtf16({value, size_t(size / sizeof(char16_t))}, text);
  return text;
}

Status SystemIdentityService::hqIdLogon(uint32_t kind, const LogonRecord* login, uint32_t,
                                        StatusSink* sink) {
  if (kind != HQ_LOGON_PASSWORD || !login || !login->user) return HQ_E_INVALID_ARG;
  PasswordCopy password(login->password, login->passwordLength);
  std::string user;
  if (!fileio::utf8FromUtf16({login->user, login->userLength}, user) || !password.valid()) {
    if (sink) hqSinkPostText(sink, HQ_SEV_ERROR, u"A logon was refused: its user name or password is not text.", 0);
    return HQ_E_LOGIN_REFUSED;
  }
  PamSettings settings;
  // Read anew at each logon; an empty service name keeps the default in PamSettings.
  if (std::string service = namedText(HQ_RUX_PAM_SERVICE, HQ_RUX_PAM_SERVICE_LENGTH); !service.empty())
    settings.service = service;
  settings.confdir = namedText(HQ_RUX_PAM_CONFDIR, HQ_RUX_PAM_CONFDIR_LENGTH);
  std::string why;
  if (pamCheckPassword(settings, user, password.text(), &why) != HQ_OK) {
    if (sink) hqSinkPostText(sink, HQ_SEV_ERROR, u"The logon of user %hs was refused: %hs.", 0, user.c_str(), why.c_str());
    return HQ_E_LOGIN_REFUSED;
  }
  // PAM can accept a user the account database does not know, so the account is looked up
  // separately.
  AccountCredential* account = AccountCredential::find(user);
  if (!account) {
    if (sink)
      hqSinkPostText(sink, HQ_SEV_ERROR, u"The logon of user %hs was refused: the system has no account of that name.",
                     0, user.c_str());
    return HQ_E_LOGIN_REFUSED;
  }
  // The reference from find passes to the map, so nothing is released here.
  putInForce(account);
  return HQ_OK;
}

void SystemIdentityService::putInForce(AccountCredential* account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A thread without an entry gets a null one here, hence the test before the release.
  AccountCredential*& current = inForce_[std::this_thread::get_id()];
  if (current) current->release();
  current = account;
}

Status SystemIdentityService::hqIdAssume(SecurityCredential* credential) {
  auto* account = dynamic_cast<AccountCredential*>(credential);
  if (!account) return HQ_E_INVALID_ARG;
  // The map needs a reference of its own. Adding it first also keeps the account alive when it is
  // already the one in force.
  account->addRef();
  putInForce(account);
  return HQ_OK;
}

AccountCredential* SystemIdentityService::inForce() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inForce_.find(std::this_thread::get_id());
  if (found == inForce_.end()) return nullptr;
  // Taken under the lock, before the entry can be released.
  found->second->addRef();
  return found->second;
}

Status SystemIdentityService::hqIdCallerCred(SecurityCredential** out, StatusSink*) {
  if (!out) return HQ_E_INVALID_ARG;
  // On success the caller owns this reference; with no account in force, the output is set to
  // null.
  AccountCredential* account = inForce();
  *out = account;
  return account ? HQ_OK : HQ_E_VALUE_NOT_FOUND;
}

void SystemIdentityService::hqIdRevert() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inForce_.find(std::this_thread::get_id());
  // Only the calling thread's entry is touched, and reverting with none in force does nothing.
  if (found == inForce_.end()) return;
  found->second->release();
  inForce_.erase(found);
}

Status SystemIdentityService::hqIdCurrentName(char16_t* first, uint32_t* firstLength, char16_t* second,
                                              uint32_t* secondLength, uint32_t) {
  if (!firstLength || !secondLength) return HQ_E_INVALID_ARG;
  AccountCredential* account = inForce();
  if (!account) return HQ_E_VALUE_NOT_FOUND;
  std::u16string user;
  bool named = fileio::appendUtf16FromUtf8(account->userName(), user);
  account->release();
  if (!named) return HQ_E_VALUE_NOT_FOUND;
  // A null or short buffer gets the needed length and no text: "backup" with room for 5 units sets
  // the length to 6. The first length is left as it was.
  if (!second || *secondLength < user.size()) {
    *secondLength = uint32_t(user.size());
    return SHTC_E_SERVERDEF_115;
  }
  // Copies the units without a terminator, so the caller must go by the length.
  user.copy(second, user.size());
  *secondLength = uint32_t(user.size());
  (void)first;
  *firstLength = 0;
  return HQ_OK;
}

}  // namespace hq

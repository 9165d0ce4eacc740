#include "platform/pam/pam_password.h"

#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace hq {
namespace {

// What the conversation answers with: the password for a hidden prompt, the user for a shown one.
struct Answers {
  const std::string* user;
  const std::string* password;
};

char* copyForPam(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void freeReplies(pam_response* replies, int count) {
  for (int i = 0; i < count; ++i) {
    if (!replies[i].resp) continue;
    explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
    std::free(replies[i].resp);
  }
  std::free(replies);
}

// PAM frees the replies; the module that asked wipes the password it got once it is done.
int converse(int count, const pam_message** messages, pam_response** out, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* replies = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  const auto* answers = static_cast<const Answers*>(data);
  for (int i = 0; i < count; ++i) {
    const std::string* answer = nullptr;
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) answer = answers->password;
    else if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) answer = answers->user;
    else continue;  // information and error texts: nobody reads them here
    replies[i].resp = copyForPam(*answer);
    if (!replies[i].resp) {
      freeReplies(replies, count);
      return PAM_BUF_ERR;
    }
  }
  *out = replies;
  return PAM_SUCCESS;
}

Status refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return HQ_E_LOGIN_REFUSED;
}

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A private folder without the service's file (nor the fallback "other") is told apart before
// PAM starts: PAM's own failure on it leaks its handle on every login.
bool privateServiceMissing(const PamSettings& settings) {
  if (settings.confdir.empty()) return false;
  return access((settings.confdir + "/" + settings.service).c_str(), R_OK) != 0 &&
         access((settings.confdir + "/other").c_str(), R_OK) != 0;
}

}  // namespace

Status pamCheckPassword(const PamSettings& settings, const std::string& user,
                        std::string_view password, std::string* why) {
  if (user.empty() || holdsNul(user)) return refuse(why, "the user name is empty or holds NUL");
  if (holdsNul(password)) return refuse(why, "the password holds NUL");
  if (privateServiceMissing(settings))
    return refuse(why, "the PAM folder " + settings.confdir + " has no file for service " +
                           settings.service);
  std::string secret(password);
  // One conversation at a time in the process: PAM's modules and the audit library they log
  // through keep state of their own that two threads overwrite together (a data race in
  // libaudit's message buffer, seen with logins arriving at once). A refused login's delay holds
  // the others back meanwhile.
  static std::mutex conversations;
  std::lock_guard one(conversations);
  Answers answers{&user, &secret};
  const pam_conv conversation{converse, &answers};
  pam_handle_t* handle = nullptr;
  int rc = settings.confdir.empty()
               ? pam_start(settings.service.c_str(), user.c_str(), &conversation, &handle)
               : pam_start_confdir(settings.service.c_str(), user.c_str(), &conversation,
                                   settings.confdir.c_str(), &handle);
  if (rc != PAM_SUCCESS) {
    explicit_bzero(secret.data(), secret.size());
    return refuse(why, "PAM cannot start service " + settings.service + ": " +
                           (handle ? pam_strerror(handle, rc) : "no handle"));
  }
  rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  std::string reason = rc == PAM_SUCCESS ? std::string() : pam_strerror(handle, rc);
  pam_end(handle, rc);
  explicit_bzero(secret.data(), secret.size());
  if (rc != PAM_SUCCESS) return refuse(why, std::move(reason));
  return HQ_OK;
}

}  // namespace hq

#include "platform/pam/pam_password.h"

#include <security/pam_appl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/pam/pam_conversations.h"

namespace hq {
namespace {

// A conversation waits this long for one of the pool's threads and its verdict.
constexpr std::chrono::seconds kVerdictWait{60};

// What the conversation answers with: the password for a hidden prompt, the user for a shown one;
// and the failure delay the modules asked for, which this side waits out (see failDelayTaken).
struct Answers {
  const std::string* user;
  const std::string* password;
  unsigned delayMicroseconds = 0;
};

// PAM calls this instead of sleeping the failure delay itself: the delay is the refused caller's
// to wait, not the pool thread's.
void failDelayTaken(int status, unsigned microseconds, void* data) {
  if (status != PAM_SUCCESS) static_cast<Answers*>(data)->delayMicroseconds = microseconds;
}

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

// PAM's modules and the audit library they log through keep process-wide state that is not safe
// from two threads at once (the race detector finds the audit library's message buffer written
// by two conversations when the process runs as root): the modules run one conversation at a
// time. That costs only their own work: the failure delay a module asks for is handed back and
// waited out by the refused caller, with no lock held.
std::mutex modulesLock;

// One conversation, on a pool thread, its handle its own.
Status runConversation(const PamSettings& settings, const std::string& user, const std::string& secret,
                std::string* why, unsigned* delayMicroseconds) {
  std::lock_guard modules(modulesLock);
  Answers answers{&user, &secret};
  const pam_conv conversation{converse, &answers};
  pam_handle_t* handle = nullptr;
  int rc = settings.confdir.empty()
               ? pam_start(settings.service.c_str(), user.c_str(), &conversation, &handle)
               : pam_start_confdir(settings.service.c_str(), user.c_str(), &conversation,
                                   settings.confdir.c_str(), &handle);
  if (rc != PAM_SUCCESS)
    return refuse(why, "PAM cannot start service " + settings.service + ": " +
                           (handle ? pam_strerror(handle, rc) : "no handle"));
  using DelayTaker = void (*)(int, unsigned, void*);
  rc = pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(DelayTaker{failDelayTaken}));
  if (rc == PAM_SUCCESS) rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  std::string reason = rc == PAM_SUCCESS ? std::string() : pam_strerror(handle, rc);
  pam_end(handle, rc);
  *delayMicroseconds = answers.delayMicroseconds;
  if (rc != PAM_SUCCESS) return refuse(why, std::move(reason));
  return HQ_OK;
}

// What a caller and the pool thread that runs its conversation share. The password copy is
// wiped by whichever lets go of it last, so a caller that stopped waiting leaves none behind.
struct Conversation {
  PamSettings settings;
  std::string user;
  std::string secret;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  Status status = HQ_E_LOGIN_REFUSED;
  std::string why;
  unsigned delayMicroseconds = 0;

  ~Conversation() { explicit_bzero(secret.data(), secret.size()); }

  void run() {
    std::string reason;
    unsigned delay = 0;
    Status verdict = runConversation(settings, user, secret, &reason, &delay);
    std::lock_guard lock(mutex);
    status = verdict;
    why = std::move(reason);
    delayMicroseconds = delay;
    finished = true;
    done.notify_all();
  }
};

}  // namespace

Status pamCheckPassword(const PamSettings& settings, const std::string& user,
                        std::string_view password, std::string* why) {
  if (user.empty() || holdsNul(user)) return refuse(why, "the user name is empty or holds NUL");
  if (holdsNul(password)) return refuse(why, "the password holds NUL");
  if (privateServiceMissing(settings))
    return refuse(why, "the PAM folder " + settings.confdir + " has no file for service " +
                           settings.service);
  auto conversation = std::make_shared<Conversation>();
  conversation->settings = settings;
  conversation->user = user;
  conversation->secret.assign(password);
  if (!PamConversations::shared().post([conversation] { conversation->run(); })) {
    if (why) *why = "too many logins wait for PAM";
    return HQ_E_LOGIN_BUSY;
  }
  std::unique_lock lock(conversation->mutex);
  if (!conversation->done.wait_for(lock, kVerdictWait, [&] { return conversation->finished; }))
    return refuse(why, "PAM gave no verdict in time");
  Status status = conversation->status;
  if (why && status != HQ_OK) *why = conversation->why;
  auto delay = std::chrono::microseconds(conversation->delayMicroseconds);
  lock.unlock();
  if (status != HQ_OK) std::this_thread::sleep_for(delay);
  return status;
}

}  // namespace hq

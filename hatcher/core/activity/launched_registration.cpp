// The registration of a version-2 launched server: the hatcher opens a remote-call session on the
// server's Connect Back stream (whose welcome was gathered on readiness), hands it the hatcher's
// LaunchedServerActivity through SetActivity, whose answer no thread waits for (the
// connection's deadline bounds it), and keeps the connection as the child's server reference.
#include "hatcher/core/activity/launched_registration.h"

#include <memory>
#include <new>
#include <string>

#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_server_link.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/byte_stream.h"
#include "hq/launched_server_iface.h"
#include "runtime/frame/log.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

// A launched server's administration interface is the one the hatcher serves itself.
static_assert(ruxSlotAt(kServerHatcherClass, 4, launched::kStopServerMethod) == 21);
static_assert(ruxSlotAt(kServerHatcherClass, 4, launched::kDeferredStopServerMethod) == 22);
static_assert(ruxSlotAt(kServerHatcherClass, 7, 4) == 33);  // LaunchedServerActivity.ClientIn

// The session of the server's calls back is the account its process runs as (the server's name
// when none is known).
void callerOf(const ChildRec* child, const char16_t** text, uint32_t* length) {
  uint64_t ownerLength = 0;
  const char16_t* owner = shtcChildOwner(child, &ownerLength);
  bool user = owner && ownerLength;
  *text = user ? owner : child->serverName;
  *length = static_cast<uint32_t>(user ? ownerLength : child->serverNameLength);
  if (!*text) *length = 0;
}

Status openLink(HatcherState* state, ChildRec* child, std::unique_ptr<ByteStream> stream,
                const uint8_t* preread, uint32_t prereadSize, uint32_t timeoutMs,
                LaunchedServerLink** out) {
  auto* runtime = static_cast<RuxExtension*>(state->kernel->hqExtLoad(u"hqruxen", 7, state->sink));
  if (!runtime) return HQ_E_RUX_SESSION_UNAVAILABLE;  // the stream closes as it goes
  const char16_t* caller = nullptr;
  uint32_t callerLength = 0;
  callerOf(child, &caller, &callerLength);
  RuxPeerConnection* connection = nullptr;
  Status status = runtime->openConnection(stream.release(), preread, prereadSize,
                                          kServerHatcherClass.clsid, caller, callerLength,
                                          timeoutMs, &connection);
  runtime->release();
  if (status != HQ_OK) return status;
  *out = new (std::nothrow) LaunchedServerLink(connection);
  if (*out) return HQ_OK;
  connection->close();
  return HQ_E_NOMEM;
}

// A server that took its client may end with that client's session before its registration
// completed: that is its end, not a failure.
void logFailure(HatcherState* state, const ChildRec* child, Status status) {
  bool ended = status == HQ_E_CLOSED && child->tookClient;
  HQ_LOG_MSG(state->logger, ended ? LOG_DEBUG : LOG_ERROR, status);
}

// SetActivity's answer ends the registration: the server is the child's, or the connection
// goes.
class Registration final : public LaunchedServerLink::SetActivityDone {
 public:
  Registration(HatcherState* state, ChildRec* child, LaunchedServerLink* link,
               LaunchedRegistrationDone* done)
      : state_(state), child_(child), link_(link), done_(done) {}

  void setActivityDone(Status status) override {
    if (status == HQ_OK) link_->settle();
    // Also a server that answered and went at once: its connection ended first.
    if (status != HQ_E_TIMEOUT && link_->ended()) status = HQ_E_CLOSED;
    if (status == HQ_OK) {
      child_->serverRef = link_;
      child_->registered = 1;
    } else {
      logFailure(state_, child_, status);
      child_->registrationConnection.store(0, std::memory_order_release);
      link_->release(nullptr);
    }
    LaunchedRegistrationDone* done = done_;
    delete this;
    done->registrationDone(status);
  }

 private:
  HatcherState* state_;
  ChildRec* child_;
  LaunchedServerLink* link_;
  LaunchedRegistrationDone* done_;
};

}  // namespace

void shtcLaunchedRegister(HatcherState* state, ChildRec* child, ByteStream* stream,
                          const uint8_t* preread, uint32_t prereadSize, uint32_t timeoutMs,
                          LaunchedRegistrationDone* done) {
  std::unique_ptr<ByteStream> owned(stream);
  LaunchedServerLink* link = nullptr;
  Status status = openLink(state, child, std::move(owned), preread, prereadSize, timeoutMs, &link);
  if (status != HQ_OK) {
    logFailure(state, child, status);
    return done->registrationDone(status);
  }
  auto* registration = new (std::nothrow) Registration(state, child, link, done);
  if (!registration) {
    link->release(nullptr);
    return done->registrationDone(HQ_E_NOMEM);
  }
  // The server may call its activity methods as soon as it holds the reference, before
  // SetActivity answers: its connection is known first.
  child->registrationConnection.store(link->connectionId(), std::memory_order_release);
  char16_t uniqueId[kGuidTextLength];
  hqGuidToText16(reinterpret_cast<const Guid*>(child->serverUuid), uniqueId);
  std::u16string hatcherName;
  if (state->hatcherName) hatcherName.assign(state->hatcherName, size_t(state->hatcherNameLength));
  link->askSetActivity(std::u16string(uniqueId, kGuidTextLength), std::move(hatcherName),
                       registration);
}

}  // namespace hq

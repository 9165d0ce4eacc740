#include "platform/rux/serving/uri_bind.h"

#include <string.h>

#include <memory>

#include "platform/rux/named_setting.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/serving/bind_target.h"
#include "platform/rux/serving/component_object.h"
#include "platform/rux/serving/peer_call_status.h"
#include "platform/rux/serving/peer_dial.h"
#include "platform/rux/serving/refusal_log.h"
#include "platform/rux/serving/remote_reference.h"
#include "platform/rux/text_utf8.h"
#include "runtime/frame/module_frame.h"

namespace hq::rux {

namespace {

constexpr uint32_t kDefaultTimeoutMs = 30000;

// What keeps a bound connection: it ends when the last reference of it goes. The set of served
// connections finishes it (joins its threads), so ending it here never waits, even on one of
// its own threads.
class BoundConnection {
 public:
  explicit BoundConnection(CallerConnection opened) : opened_(std::move(opened)) {}
  ~BoundConnection() { opened_.stream->shutdown(); }

  const CallerConnection& opened() const { return opened_; }

 private:
  CallerConnection opened_;
};

// Who calls back through what this side hands over: the account it logged in as, else its own.
std::string callerOf(const BindTarget& target) {
  std::string user;
  if (!target.user.empty() && utf16ToUtf8(target.user, &user)) return user;
  return effectiveUserName();
}

void fillHello(const BindTarget& target, wire::Hello* hello) {
  hello->clsid = target.clsid;
  uint32_t length = 0;
  if (const char16_t* host = runtime().sessionSettings.hostName(0, &length))
    hello->clientHost.assign(host, length);
  if (target.user.empty()) return;
  hello->method = wire::kHelloPassword;
  hello->user = target.user;
  hello->password = target.password;
}

Status failed(const BindTarget& target, const std::string& why, Status status) {
  logBindFailed(target.host, target.port, why, status);
  return status;
}

// The connection opened: the reference to the root the welcome named, on a side of its own.
Status rootReference(CallerConnection opened, uint32_t timeoutMs, RuxRemoteInterface** out) {
  auto side = std::make_shared<RemoteSide>();
  if (opened.component) {
    side->link = opened.component->session()->link();
    side->served = opened.component;
  } else {
    side->link = std::make_shared<ConnectionLink>();
  }
  side->link->attach(opened.connection.get());
  side->timeoutMs = timeoutMs;
  wire::WireRef root = opened.root;
  side->keep = std::make_shared<BoundConnection>(std::move(opened));
  RemoteReference* made = RemoteReference::make(std::move(side), root);
  *out = made;
  return made ? HQ_OK : HQ_E_NOMEM;
}

}  // namespace

Status bindRemoteUri(CallCtx*, std::u16string_view uri, std::u16string_view credentials,
                     const RuxBindOptions* options, RuxRemoteInterface** out) {
  if (!out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  BindTarget target;
  std::string why;
  if (Status status = readBindTarget(uri, credentials, &target, &why); status != HQ_OK)
    return failed(target, why, status);
  uint32_t timeoutMs = options && options->timeoutMs ? options->timeoutMs
                       : target.timeoutMs             ? target.timeoutMs
                                                      : kDefaultTimeoutMs;
  DialRequest dial;
  dial.host = target.host;
  dial.port = target.port;
  // A password crosses encrypted only, to a peer whose certificate the CA file vouches for.
  dial.tls = target.encrypted || !target.user.empty();
  dial.caFile = namedSettingText(hqKernel, kPeerCaValue);
  if (dial.tls && dial.caFile.empty())
    return failed(target, "TLS is needed and no peer CA file is set (srvhatch --peer-ca)",
                  HQ_E_PERMISSION_DENIED);
  dial.deadline = BindClock::now() + std::chrono::milliseconds(timeoutMs);

  std::unique_ptr<ByteStream> stream;
  if (Status status = dialPeer(dial, &stream, &why); status != HQ_OK)
    return failed(target, why, status);
  wire::Hello hello;
  fillHello(target, &hello);
  CompRef* served = options ? options->served : nullptr;
  if (served) served->useCount.fetch_add(1);  // the connection's, while it serves it
  CallerConnection opened;
  Status status;
  {
    BindDeadline deadline(stream->socket(), dial.deadline);
    status = runtime().served.openAsCaller(std::move(stream), {}, &hello, served,
                                           callerOf(target), &opened);
    if (deadline.finish()) {
      // The socket was shut at the deadline: whatever opened is of no use.
      if (status == HQ_OK) opened.stream->shutdown();
      status = HQ_E_CLIENT_TIMEOUT;
    }
  }
  if (status != HQ_OK) return failed(target, "the remote-call opening failed", peerCallStatus(status));
  return rootReference(std::move(opened), timeoutMs, out);
}

}  // namespace hq::rux

// One served connection's session: the caller the login established, the component the hello
// asked for, and the link its references call back through. Shared by the connection's exported
// objects, so it lasts until the last of them goes.
#pragma once

#include <memory>
#include <string>

#include "hq/rux.h"
#include "platform/rux/serving/connection_link.h"
#include "platform/rux/serving/remote_reference.h"
#include "platform/rux/session.h"

namespace hq::rux {

class ServedSession {
 public:
  // Takes the caller's use of `session`; the session begins now.
  ServedSession(Session* session, std::u16string peerHost);
  ~ServedSession();
  ServedSession(const ServedSession&) = delete;
  ServedSession& operator=(const ServedSession&) = delete;

  // A context for one call in this session (the session stays this record's).
  void bind(CallCtx* ctx);
  Session* session() const { return session_; }
  // Its calls' CallCtx::connectionId: one session serves one connection.
  uint64_t connectionId() const { return connectionId_; }
  const std::shared_ptr<ConnectionLink>& link() const { return link_; }
  // What the references the peer hands over in this session share: the link, and the component
  // the session serves (set once, before the connection runs).
  std::shared_ptr<const RemoteSide> remoteSide() const { return side_; }
  void serves(const std::shared_ptr<ServedComponent>& component) { side_->served = component; }
  // The host the caller connected from, as the connection names it.
  const std::u16string& peerHost() const { return peerHost_; }
  // When the session began: seconds since 1970-01-01 00:00 UTC.
  double enterTime() const { return enterTime_; }

 private:
  Session* session_;
  const uint64_t connectionId_;
  const std::u16string peerHost_;
  const double enterTime_;
  std::shared_ptr<ConnectionLink> link_ = std::make_shared<ConnectionLink>();
  std::shared_ptr<RemoteSide> side_ = std::make_shared<RemoteSide>(RemoteSide{link_, {}, {}});
};

}  // namespace hq::rux

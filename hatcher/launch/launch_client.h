// What a launch needs of the client that asked for a server (the Bridge conversation of its
// connection gives it): who the client is, what it asked with, its socket for the launched
// server, and the redirect reply.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class SecurityCredential;
struct BridgeConversation;

class LaunchClient {
 public:
  virtual uint32_t clientNumber() const = 0;
  // The client's identity text, or its user text when it has no identity text.
  virtual const char16_t* user(uint32_t* length) const = 0;
  // The second identity of the connection, or null.
  virtual const char16_t* secondIdentity(uint32_t* length) const = 0;
  // The client's credential, or null; the connection keeps it.
  virtual SecurityCredential* credential() const = 0;
  // The locale the client asked for and its row in the locale table; null and 0 without one.
  virtual const char16_t* locale(uint32_t* length) const = 0;
  virtual int32_t localeIndex() const = 0;
  // The request's resource text, or null.
  virtual const char16_t* resource(uint32_t* length) const = 0;
  // The application the client says it runs (its server's options may be kept under that
  // name), or null.
  virtual const char16_t* applicationName(uint32_t* length) const {
    *length = 0;
    return nullptr;
  }
  // The client asked that its server is not added to the load-balancing record.
  virtual bool skipLbProcess() const = 0;
  // The client's address, for log lines.
  virtual const char16_t* peerText() const = 0;
  // The client may be redirected to its launched server: it did not say that it follows no
  // redirect, and its connection is clear or launched servers serve TLS themselves (otherwise an
  // encrypted client's TLS session stays with the listener, which relays it).
  virtual bool redirectable() const = 0;
  // The descriptor the launched server inherits as the client: the same one on every call (the
  // listener stops reading it at the first), or -1 when the connection has no usable socket.
  virtual int childSocket() = 0;
  // Sends the client to the launched server's host and port: HQ_OK once the answer went.
  virtual Status redirect(const char16_t* serverId, uint32_t serverIdLength, const char16_t* host,
                          uint32_t hostLength, uint32_t port, const char16_t* firstIdentity,
                          const char16_t* secondIdentity) = 0;
  // The listener's id of the client's connection, and its Bridge conversation, which the
  // launched server's Connect Back takes over; 0 and null for a client that has none.
  virtual uint32_t connectionId() const { return 0; }
  virtual BridgeConversation* conversation() const { return nullptr; }
  // When the client's time is up, in the load balancer's monotonic milliseconds: a client of a
  // cluster waits for its server no longer than the cluster's time-out from its first look,
  // however its server is launched. 0: the launch time-out alone bounds the wait.
  virtual uint64_t deadline() const { return 0; }

 protected:
  ~LaunchClient() = default;
};

}  // namespace hq

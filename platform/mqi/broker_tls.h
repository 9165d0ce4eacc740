// TLS to the broker, the same for the AMQP connection and the JMS transport's STOMP session: a
// key repository in the connection options asks for it and names the PEM file of the certificate
// authorities the broker's certificate must be signed by; the certificate must name the host
// connected to. A repository that cannot be used, or a handshake that fails, refuses the
// connection: it is never made in clear instead.
#pragma once

#include <string>

#include "hq/mqi.h"
#include "platform/mqi/call_outcome.h"

namespace hq::mqi {

// The key repository the connection options name (MQSCO, MQCNO version 4 or later), or empty
// for a connection in clear.
std::string keyRepositoryOf(const MQCNO* cno);

// MQRC_KEY_REPOSITORY_ERROR unless the file reads as PEM holding a certificate authority: asked
// before anything is sent, so a repository that cannot be used never leaves a connection in clear.
CallOutcome checkKeyRepository(const std::string& caFile);

}  // namespace hq::mqi

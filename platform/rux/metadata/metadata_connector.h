// How the runtime reaches the metadata server: a connected byte stream and the hello that opens
// the remote-call session on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "hq/byte_stream.h"
#include "hq/status.h"
#include "platform/rux/metadata/metadata_address.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::rux {

// Connects and fills the hello (class, client host, login). On failure the status (HQ_E_SOCKET,
// HQ_E_TLS, HQ_E_TIMEOUT, ...) and *why in words.
using MetadataConnector =
    std::function<Status(std::unique_ptr<ByteStream>* stream, wire::Hello* hello, std::string* why)>;

// The login of a TLS connection; the password is wiped when the last connector holding it goes.
struct MetadataLogin {
  MetadataLogin() = default;
  MetadataLogin(const MetadataLogin&) = delete;
  MetadataLogin& operator=(const MetadataLogin&) = delete;
  ~MetadataLogin();

  std::string caFile;
  std::u16string user;
  std::u16string password;
};

// A local socket: the caller is this process's user. TLS: the server's certificate must come from
// the login's CA file and name the host; the login is sent in the hello. The TCP connection is
// bounded by `timeout`, the handshake and opening by the transport's own bounds.
MetadataConnector addressConnector(const MetadataAddress& address,
                                   std::shared_ptr<const MetadataLogin> login,
                                   std::chrono::milliseconds timeout);

}  // namespace hq::rux

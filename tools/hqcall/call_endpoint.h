// Where hqcall's connection goes and what it sends before the remote-call opening.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hq/byte_stream.h"
#include "platform/rux/wire/frame_bodies.h"
#include "tools/hqcall/call_options.h"

namespace hqcall {

// The Bridge request that names no server: on the hatcher's own Rux port it asks for the
// ServerHatcher class itself. Version 2.0, little-endian, an empty body.
std::vector<uint8_t> bridgeRequestNamingNoServer();

// Connects as the options say: the local socket, or TCP (TLS first with --tls) followed by the
// Bridge request. False with *error saying why.
bool connectEndpoint(const Options& options, std::unique_ptr<hq::ByteStream>* stream,
                     std::string* error);

// The session's hello as the options say: the ServerHatcher class, this host's name, and the
// password login when a user is given (its password read from the options' file). False with
// *error saying why.
bool sessionHello(const Options& options, hq::wire::Hello* hello, std::string* error);

}  // namespace hqcall

// hqconnect's connection to a Bridge port: TCP, and TLS first when asked.
#pragma once

#include <memory>
#include <string>

#include "hq/byte_stream.h"

namespace hqconnect {

// A connected stream to host:port; with a CA file, TLS whose certificate must be host's. False
// with *error saying why.
bool connectEndpoint(const std::string& host, const std::string& port, const std::string& caFile,
                     std::unique_ptr<hq::ByteStream>* stream, std::string* error);

}  // namespace hqconnect

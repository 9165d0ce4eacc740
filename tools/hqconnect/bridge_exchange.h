// hqconnect's Bridge exchange: the request, its answer, and one redirect followed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hq/byte_stream.h"
#include "tools/bridge_client/bridge_answer_reader.h"
#include "tools/bridge_client/bridge_request_writer.h"
#include "tools/hqconnect/connect_options.h"

namespace hqconnect {

enum class Outcome { HandedOver, Refused, Failed };

struct Exchange {
  std::unique_ptr<hq::ByteStream> stream;  // HandedOver: the connection the server now has
  std::vector<uint8_t> serverBytes;        // HandedOver: its first bytes, read with the answer
  bridgeclient::BridgeAnswer refusal;      // Refused
  std::string error;                       // Failed
};

// Sends the request (fields as given; the options say where, how and which version) and reads
// the answer. A redirect is followed once, with the same request (the server id and credential
// a redirect names replace the name and login; a credential only over TLS); a second one fails.
Outcome obtainServer(const Options& options, bridgeclient::RequestFields fields,
                     Exchange* exchange);

}  // namespace hqconnect

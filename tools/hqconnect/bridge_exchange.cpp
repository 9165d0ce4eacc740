#include "tools/hqconnect/bridge_exchange.h"

#include <chrono>
#include <cstdio>

#include "tools/hqconnect/connect_endpoint.h"

namespace hqconnect {

namespace {

using bridgeclient::AnswerKind;
using bridgeclient::BridgeAnswer;
using bridgeclient::ReadResult;
using bridgeclient::RequestFields;

constexpr std::chrono::milliseconds kSendStall{30000};

struct Target {
  std::string host, port;
  std::string where() const { return host + " port " + port; }
};

// A request that follows a redirect says it cannot follow another: the hatcher it reaches then
// serves it where it was sent instead of placing it again (and counting it twice).
bool sendRequest(const Options& options, const RequestFields& fields, bool redirected,
                 hq::ByteStream& stream, std::string* error) {
  bridgeclient::RequestForm form;
  form.major = options.version;
  form.hostForm = true;  // a host name is as good as an address to follow
  form.noRedirect = redirected;
  std::vector<uint8_t> request;
  if (!bridgeclient::writeBridgeRequest(form, fields, &request, error)) return false;
  bool sent = stream.writeAll(request.data(), request.size(), kSendStall) == hq::HQ_OK;
  bridgeclient::wipeBytes(request);
  if (!sent) *error = "the connection ended before the request was sent";
  return sent;
}

// Reads until the answer is whole, or the first bytes show the server speaking.
bool readAnswer(hq::ByteStream& stream, std::vector<uint8_t>* bytes, BridgeAnswer* answer,
                std::string* error) {
  uint8_t buffer[4096];
  for (;;) {
    ReadResult read = bridgeclient::readBridgeAnswer(bytes->data(), bytes->size(), answer);
    if (read == ReadResult::Done) return true;
    if (read == ReadResult::Bad) {
      char kind[8];
      std::snprintf(kind, sizeof kind, "0x%02x", (*bytes)[0]);
      *error = std::string("the answer is malformed (kind ") + kind + ")";
      return false;
    }
    ssize_t got = stream.read(buffer, sizeof buffer);
    if (got <= 0) {
      *error = bytes->empty() ? "the connection ended without an answer"
                              : "the connection ended inside the answer";
      return false;
    }
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
}

// Where a redirect sends the client next, and what the request then says.
bool redirect(const BridgeAnswer& answer, bool encrypted, Target* target, RequestFields* fields,
              std::string* error) {
  if (answer.port == 0) {
    *error = "the redirect names no port";
    return false;
  }
  if (!answer.host.empty()) target->host = answer.host;  // an empty host: the same one
  target->port = std::to_string(answer.port);
  if (answer.kind != AnswerKind::Redirect) return true;
  if (!answer.serverId.empty()) fields->serverName = answer.serverId;
  if (!answer.credential.empty() && encrypted) {
    fields->login = answer.identity;
    fields->secret = answer.credential;
  }
  return true;
}

}  // namespace

Outcome obtainServer(const Options& options, RequestFields fields, Exchange* exchange) {
  Target target{options.host, options.port};
  std::string& error = exchange->error;
  for (int hop = 0;; ++hop) {
    std::unique_ptr<hq::ByteStream> stream;
    if (!connectEndpoint(target.host, target.port, options.caFile, &stream, &error))
      return Outcome::Failed;
    std::vector<uint8_t> bytes;
    BridgeAnswer answer;
    if (!sendRequest(options, fields, hop > 0, *stream, &error) ||
        !readAnswer(*stream, &bytes, &answer, &error)) {
      error += " (" + target.where() + ")";
      return Outcome::Failed;
    }
    switch (answer.kind) {
      case AnswerKind::HandedOver:
        exchange->stream = std::move(stream);
        exchange->serverBytes = std::move(bytes);
        return Outcome::HandedOver;
      case AnswerKind::Refusal:
        exchange->refusal = std::move(answer);
        return Outcome::Refused;
      default:
        break;
    }
    Target from = target;
    if (!redirect(answer, stream->encrypted(), &target, &fields, &error)) return Outcome::Failed;
    if (hop == 1) {
      error = "redirected again, from " + from.where() + " to " + target.where() +
              ": a redirect is followed once";
      return Outcome::Failed;
    }
  }
}

}  // namespace hqconnect

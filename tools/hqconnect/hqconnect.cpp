// hqconnect: asks a Server Hatcher's Bridge port for a server and relays standard input and
// output with the server that takes the connection.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "hq/status.h"
#include "platform/kernel/utf_text.h"
#include "tools/bridge_client/password_file.h"
#include "tools/hqconnect/bridge_exchange.h"
#include "tools/hqconnect/connect_options.h"
#include "tools/hqconnect/stdio_relay.h"

namespace {

using namespace hqconnect;

constexpr int kRefused = 1;
constexpr int kUsageOrConnection = 2;

int fail(const std::string& message) {
  std::fprintf(stderr, "hqconnect: %s\n", message.c_str());
  return kUsageOrConnection;
}

// The refusal's status (with its name when this build knows it) and its messages, one a line.
int reportRefusal(const bridgeclient::BridgeAnswer& refusal) {
  const hq::StatusRow* row = hq::statusRowFind(refusal.status);
  std::fprintf(stderr, "hqconnect: refused: status 0x%08x%s%s%s\n", refusal.status,
               row ? " (" : "", row ? row->name : "", row ? ")" : "");
  for (const bridgeclient::AnswerMessage& message : refusal.messages) {
    std::string text = hq::utf16ToUtf8(message.text.data(), message.text.size());
    if (message.id) std::fprintf(stderr, "  0x%08x: %s\n", message.id, text.c_str());
    else std::fprintf(stderr, "  %s\n", text.c_str());
  }
  return kRefused;
}

bool requestFields(const Options& options, bridgeclient::RequestFields* fields,
                   std::string* error) {
  fields->serverName = hq::utf8ToUtf16(options.server);
  fields->application = hq::utf8ToUtf16(options.application);
  if (options.user.empty()) return true;
  fields->login = hq::utf8ToUtf16(options.user);
  return bridgeclient::readPasswordFile(options.passwordFile, &fields->secret, error);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int status = parseOptions(argc, argv, &options); status >= 0) return status;
  std::string error;
  std::signal(SIGPIPE, SIG_IGN);
  bridgeclient::RequestFields fields;
  if (!requestFields(options, &fields, &error)) return fail(error);
  Exchange exchange;
  switch (obtainServer(options, std::move(fields), &exchange)) {
    case Outcome::Refused: return reportRefusal(exchange.refusal);
    case Outcome::Failed: return fail(exchange.error);
    case Outcome::HandedOver: break;
  }
  TrailingRefusal trailing;
  if (!relayStdio(*exchange.stream, exchange.serverBytes, STDIN_FILENO, STDOUT_FILENO, &error,
                  &trailing))
    return fail(error);
  // The session did not end as the server ended it: what it sent may be cut short.
  if (trailing.find(&exchange.refusal)) {
    std::fprintf(stderr, "hqconnect: the server's output ended with the listener's refusal\n");
    return reportRefusal(exchange.refusal);
  }
  return 0;
}

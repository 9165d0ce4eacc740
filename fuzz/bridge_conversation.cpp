// A Bridge conversation from a client's bytes to the answer it gets, as the listener runs it
// without the socket: the request read as its pieces come (until the length rule frames it), the
// conversation filled from its fields, a handler and core entries acting as the input's script
// says (set entries, answer with a redirect, refuse with a message naming the requested server,
// fail, or obtain a server), the entries run in the listener's order, and the refusal or the
// redirect the client would read, read back by the client library.
//
// Input: byte 0 scripts the handler and findServer, byte 1 reply and obtainServer; the rest are
// reads (a length byte, then the bytes), the request and what the client sends after it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/conversation_fakes.h"
#include "hq/call_ctx.h"
#include "platform/extensions/hqruxsam/bridge_answer.h"
#include "platform/extensions/hqruxsam/bridge_entries.h"
#include "platform/extensions/hqruxsam/bridge_fields.h"
#include "platform/extensions/hqruxsam/bridge_request.h"
#include "tools/bridge_client/bridge_answer_reader.h"

using hq::fuzzing::require;

namespace hq {
namespace {

constexpr uint32_t kLimit = 64 * 1024;
constexpr Status kRefusal = 0x80bfc32d;       // the core's "no such server"
constexpr Status kRefusalNamed = 0x80bfc32c;  // its message, naming the server asked for
constexpr Status kPaused = 0x80bfc303;        // what a handler refuses with before findServer

// What an entry does when called.
enum class Does : uint8_t { Nothing, Redirect, Refuse, FailOnly, AnsweredItself };

Does doesOf(uint8_t bits) { return Does(bits % 5); }

struct Script {
  bool handlerSetsFind, handlerFails, setsReply, setsObtain, setsAttach, setsRelisten;
  bool noContext;
  Does find, reply, obtain;
};

Script scriptOf(uint8_t a, uint8_t b) {
  return {(a & 1) != 0,      (a & 2) != 0,      (a & 4) != 0, (a & 8) != 0, (a & 16) != 0,
          (b & 128) != 0,    (a & 32) != 0,     doesOf(a >> 6), doesOf(b & 7), doesOf(b >> 3 & 15)};
}

// The conversation as the listener keeps it, with the core double that acts on it.
struct Run {
  Script script;
  BridgeFields fields;
  BridgeRequestDetails details;
  BridgeConversation conversation;
  testing::FakeConnection connection;
  std::vector<BridgeMessage> posted;  // the entries' sink: messages for the client
  std::string calls;                  // f(ind) r(eply) o(btain) a(ttach) l(isten), in order
  std::string acted;                  // what each called entry did, as a Does digit
};

Run* run = nullptr;  // the input's run; entries are plain functions

// The listener's fail before the entries are settled: the first final status stays.
uint8_t failConversation(BridgeConversation* self, Status status, uint32_t) {
  if (!self->finalStatus) self->finalStatus = status ? status : HQ_E_CLOSED;
  return 0;
}

std::u16string_view viewOf(const char16_t* text, uint64_t length) {
  return text ? std::u16string_view(text, length) : std::u16string_view();
}

// The listener's redirect answer, with the request's own texts in its fields.
Status redirectClient(BridgeConversation* self, CallCtx*, const char16_t* serverId,
                      uint32_t serverIdLength, const char16_t* host, uint32_t hostLength,
                      uint32_t port, const char16_t* identity, uint32_t identityLength,
                      const char16_t* credential, uint32_t credentialLength) {
  std::vector<uint8_t> answer;
  Status status = bridgeRedirect(viewOf(serverId, serverIdLength), viewOf(host, hostLength), port,
                                 viewOf(identity, identityLength),
                                 viewOf(credential, credentialLength), &answer);
  if (status != HQ_OK) return status;
  run->connection.send(answer.data(), answer.size(), 0);
  self->replied = 1;
  return HQ_E_NO_MORE;
}

Status act(BridgeConversation* c, Does does) {
  run->acted += char('0' + uint8_t(does));
  switch (does) {
    case Does::Nothing: return HQ_OK;
    case Does::Redirect:
      return c->redirect(c, nullptr, c->serverName, uint32_t(c->serverNameLength), c->locale,
                         c->localeLength, 7, c->loginName, uint32_t(c->loginNameLength),
                         c->resource, uint32_t(c->resourceLength));
    case Does::Refuse:
      run->posted.push_back({kRefusalNamed, 4, std::u16string(viewOf(c->serverName, c->serverNameLength))});
      return kRefusal;
    case Does::FailOnly: c->fail(c, kRefusal, 0); return HQ_OK;
    case Does::AnsweredItself: c->replied = 1; return HQ_OK;
  }
  return HQ_OK;
}

Status reply(BridgeConversation* c, CallCtx* ctx) {
  require(ctx != nullptr);
  run->calls += 'r';
  return act(c, run->script.reply);
}
Status obtain(BridgeConversation* c, CallCtx* ctx) {
  require(ctx != nullptr);
  run->calls += 'o';
  return act(c, run->script.obtain);
}
void attach(BridgeConversation*) { run->calls += 'a'; }
void relisten(BridgeConversation*) { run->calls += 'l'; }
Status findServer(BridgeConversation* c, StatusSink*) {
  run->calls += 'f';
  if (run->script.setsReply) c->reply = reply;
  if (run->script.setsObtain) c->obtainServer = obtain;
  if (run->script.setsAttach) c->clientAttach = attach;
  if (run->script.setsRelisten) c->relisten = relisten;
  return act(c, run->script.find);
}

struct Contexts final : BridgeContextSource {
  CallCtx* context(Status* status) override {
    if (run->script.noContext) *status = HQ_E_RUX_SESSION_UNAVAILABLE;
    return run->script.noContext ? nullptr : &ctx;
  }
  CallCtx ctx;
};

// The request as the listener reads it: reads are added until the length rule frames a packet.
// False when the client never sent one whole (or sent one beyond the limit).
bool readRequest(fuzzing::ReadSplitter& reads, std::vector<uint8_t>* packet) {
  std::string have, read;
  uint32_t total = 0;
  Status status = HQ_E_BUFFER_SHORT;
  while (status == HQ_E_BUFFER_SHORT && reads.next(&read)) {
    have += read;
    status = bridgeRequestLength(reinterpret_cast<const uint8_t*>(have.data()), have.size(), kLimit, &total);
  }
  if (status != HQ_OK) return false;
  while (have.size() < total && reads.next(&read)) have += read;
  if (have.size() < total) return false;
  packet->assign(have.begin(), have.begin() + total);
  return true;
}

// The answer as the client library reads it: exactly its bytes, and what the listener put in.
bridgeclient::BridgeAnswer readAnswer(const uint8_t* bytes, size_t size) {
  bridgeclient::BridgeAnswer answer;
  require(bridgeclient::readBridgeAnswer(bytes, size, &answer) == bridgeclient::ReadResult::Done);
  require(answer.size == size);
  return answer;
}

// The first 16 messages, each text whole or cut to 1024 units (one fewer where the cut would
// split a surrogate pair).
void checkRefusal(const std::vector<uint8_t>& bytes, Status status,
                  const std::vector<BridgeMessage>& posted) {
  bridgeclient::BridgeAnswer answer = readAnswer(bytes.data(), bytes.size());
  require(answer.kind == bridgeclient::AnswerKind::Refusal && answer.status == status);
  require(answer.messages.size() == std::min(posted.size(), kBridgeRefusalMessages));
  for (size_t i = 0; i < answer.messages.size(); ++i) {
    const std::u16string& text = answer.messages[i].text;
    const std::u16string& sent = posted[i].text;
    require(answer.messages[i].id == posted[i].id && sent.compare(0, text.size(), text) == 0);
    require(text.size() == sent.size() || text.size() == kBridgeRefusalTextUnits ||
            (text.size() == kBridgeRefusalTextUnits - 1 && (sent[text.size()] & 0xfc00) == 0xd800));
  }
}

// The redirect carries the request's own texts where the core double put them.
void checkRedirect(const std::string& sent, const BridgeConversation& c) {
  bridgeclient::BridgeAnswer answer =
      readAnswer(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
  require(answer.kind == bridgeclient::AnswerKind::Redirect && answer.port == 7);
  require(answer.serverId == viewOf(c.serverName, c.serverNameLength) &&
          answer.identity == viewOf(c.loginName, c.loginNameLength) &&
          answer.credential == viewOf(c.resource, c.resourceLength));
}

// The order the listener promises, whatever the entries did.
void checkOrder(const Run& r, const BridgeOutcome& outcome, Status before) {
  const std::string& calls = r.calls;
  if (before) {
    require(calls.empty() && outcome.kind == BridgeOutcome::Refused && outcome.status == before);
    return;
  }
  if (!r.script.handlerSetsFind) {
    require(calls.empty() && outcome.kind == BridgeOutcome::Unanswered);
    return;
  }
  require(!calls.empty() && calls[0] == 'f');
  const std::string order = "froal";  // each at most once, in this order
  for (size_t i = 1; i < calls.size(); ++i) require(order.find(calls[i - 1]) < order.find(calls[i]));
  size_t obtained = calls.find('o');
  if (obtained != std::string::npos && calls.find('r') != std::string::npos)
    require(r.acted[calls.find('r')] == '0');  // a reply that answered or refused ends it
  require((calls.find('a') != std::string::npos) ==
          (outcome.kind == BridgeOutcome::Waiting && r.script.setsAttach));
  if (outcome.kind == BridgeOutcome::Waiting)
    require(obtained != std::string::npos && r.acted[obtained] == '0');
  if (outcome.kind == BridgeOutcome::Refused) require(outcome.status != 0);
  if (outcome.kind == BridgeOutcome::Answered)
    require(r.acted.find('1') != std::string::npos || r.acted.find('4') != std::string::npos);
}

}  // namespace
}  // namespace hq

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hq;
  if (size < 2) return 0;
  fuzzing::ReadSplitter reads(data + 2, size - 2);
  std::vector<uint8_t> packet;
  if (!readRequest(reads, &packet)) return 0;

  Run r;
  run = &r;
  r.script = scriptOf(data[0], data[1]);
  BridgeConversation& c = r.conversation;
  c.fail = failConversation;
  c.redirect = redirectClient;
  c.connection = &r.connection;
  c.versionMajor = packet[kBridgeVersionMajorAt];
  c.versionMinor = packet[kBridgeVersionMinorAt];
  c.packet = packet.data();
  c.packetLength = uint32_t(packet.size());
  c.details = &r.details;
  if (Status status = parseBridgeFields(packet.data(), packet.size(), &r.fields))
    c.fail(&c, status, 0);
  else
    takeBridgeFields(r.fields, &c, &r.details);
  require((c.serverName == nullptr) == (c.serverNameLength == 0));
  require(uint32_t(c.serverNameLength) <= bridgeFieldLimit(BridgeField::ServerName));

  // The handler: the port's rules first (a refusal before the lookup), then its entries.
  if (r.script.handlerFails) c.fail(&c, kPaused, 0);
  if (r.script.handlerSetsFind) c.findServer = findServer;
  Status before = c.finalStatus;

  Contexts contexts;
  BridgeOutcome outcome = runBridgeEntries(c, nullptr, contexts);
  if (c.relisten) c.relisten(&c);  // the listener's, at the end
  checkOrder(r, outcome, before);

  if (outcome.kind == BridgeOutcome::Refused) {
    require(r.connection.sent.empty());  // nothing was answered before
    checkRefusal(bridgeRefusal(outcome.status, r.posted), outcome.status, r.posted);
  } else if (!r.connection.sent.empty()) {
    require(outcome.kind == BridgeOutcome::Answered);
    checkRedirect(r.connection.sent, c);
  }
  run = nullptr;
  return 0;
}

// The Bridge answer as a client reads it: offered as it comes in pieces (byte 0 picks the piece
// size), it waits while cut short, and once whole or bad it stays so as more bytes come; a whole
// answer keeps the senders' bounds and never takes more bytes than it was given.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_pool.h"
#include "tools/bridge_client/bridge_answer_reader.h"

using hq::fuzzing::require;
using namespace bridgeclient;

namespace {

void checkBounds(const BridgeAnswer& answer, size_t have) {
  require(answer.size <= have);
  require(answer.messages.size() <= kRefusalMostMessages);
  for (const AnswerMessage& message : answer.messages)
    require(message.text.size() <= kRefusalMostUnits);
  for (const std::u16string* text : {&answer.serverId, &answer.identity, &answer.credential})
    require(text->size() <= kRedirectMostUnits);
  if (answer.kind == AnswerKind::HostPort) require(answer.host.size() <= kHostPortMostBytes);
  if (answer.kind == AnswerKind::HandedOver) require(answer.size == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = size_t(data[0]) + 1;
  const uint8_t* input = data + 1;
  size_t count = size - 1;

  ReadResult first = ReadResult::NeedMore;
  size_t firstSize = 0;
  for (size_t have = 0; have < count;) {
    have = have + piece < count ? have + piece : count;
    BridgeAnswer answer;
    ReadResult result = readBridgeAnswer(input, have, &answer);
    if (first != ReadResult::NeedMore) {
      require(result == first);
      if (result == ReadResult::Done) require(answer.size == firstSize);
      continue;
    }
    first = result;
    if (result == ReadResult::Done) {
      checkBounds(answer, have);
      firstSize = answer.size;
    }
  }
  return 0;
}

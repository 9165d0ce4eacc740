/*
 * Keeps a bounded tail of a byte stream and searches it for a refusal answer that runs exactly to
 * the last byte.
 */
#include "tools/hqconnect/trailing_refusal.h"

namespace hqconnect {
namespace {

// Kind and status, the count, then per message its id, severity, length and longest text.
constexpr size_t kLongestRefusal =
    6 + bridgeclient::kRefusalMostMessages * (4 + 1 + 2 + 2 * bridgeclient::kRefusalMostUnits);

}  // namespace

void TrailingRefusal::add(const uint8_t* bytes, size_t count) {
  tail_.insert(tail_.end(), bytes, bytes + count);
  // Trimming waits for twice the needed length, so small adds don't shift the vector each time;
  // find() narrows the window itself.
  if (tail_.size() > 2 * kLongestRefusal)
    tail_.erase(tail_.begin(), tail_.end() - long(kLongestRefusal));
}

bool TrailingRefusal::find(bridgeclient::BridgeAnswer* refusal) const {
  size_t from = tail_.size() > kLongestRefusal ? tail_.size() - kLongestRefusal : 0;
  for (size_t at = from; at < tail_.size(); ++at) {
    if (tail_[at] != uint8_t(bridgeclient::AnswerKind::Refusal)) continue;
    bridgeclient::BridgeAnswer answer;
    // The answer must use up all the remaining bytes: one followed by even a single byte doesn't
    // count.
    size_t rest = tail_.size() - at;
    if (bridgeclient::readBridgeAnswer(tail_.data() + at, rest, &answer) !=
            bridgeclient::ReadResult::Done ||
        answer.size != rest || !(answer.status & 0x80000000u))
      continue;
    *refusal = std::move(answer);
    return true;
  }
  return false;
}

}  // namespace hqconnect

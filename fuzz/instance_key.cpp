// A request's instance name as a client's hatcher may send any text (the input as UTF-16 units):
// its split into endpoint, peer and process parts is the one a unit-by-unit search for "_!" and
// "_#" gives, and its lookup hash is the same for the name with its ASCII letters in the other
// case, made alone or after another name of the same request (one that ends as it does after a
// "_!" among them).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "balancer/processor/placement/lb_instance_index.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "fuzz/fuzz_text.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

size_t markerAt(std::u16string_view text, char16_t mark) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == u'_' && text[i + 1] == mark) return i;
  return text.size();
}

// The split as its definition says it, one unit at a time.
hq::LbInstanceKey expectedSplit(std::u16string_view key) {
  hq::LbInstanceKey parts;
  std::u16string_view rest = key;
  if (size_t bang = markerAt(key, u'!'); bang < key.size()) {
    parts.endpoint = {key.data(), bang};
    rest = key.substr(bang + 2);
  }
  if (size_t hash = markerAt(rest, u'#'); hash < rest.size()) {
    parts.process = {rest.data() + hash + 2, rest.size() - hash - 2};
    rest = rest.substr(0, hash);
  }
  parts.peer = {rest.data(), rest.size()};
  return parts;
}

bool samePart(const hq::LbKeyPart& a, const hq::LbKeyPart& b) {
  return a.length == b.length && (a.length == 0 || a.text == b.text);
}

std::u16string otherCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& unit : out)
    if ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')) unit ^= 0x20;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char16_t> units = hq::fuzzing::utf16Units(data, size);
  const std::u16string_view key(units.data(), units.size());
  const hq::LbInstanceKey parts = hq::lbSplitInstanceKey(key.data(), key.size());
  const hq::LbInstanceKey expected = expectedSplit(key);
  require(samePart(parts.endpoint, expected.endpoint));
  require(samePart(parts.peer, expected.peer));
  require(samePart(parts.process, expected.process));

  const std::u16string swapped = otherCase(key);
  hq::LbInstanceIndex::QueryMaker twice, afterOther;
  const hq::LbInstanceIndex::Query query = twice.make(key.data(), key.size());
  const hq::LbInstanceIndex::Query repeated = twice.make(key.data(), key.size());
  afterOther.make(swapped.data(), swapped.size());
  const hq::LbInstanceIndex::Query after = afterOther.make(key.data(), key.size());
  const hq::LbInstanceIndex::Query other = hq::LbInstanceIndex::QueryMaker().make(swapped.data(), swapped.size());
  require(query.key.complete() == other.key.complete());
  if (query.key.complete()) {
    for (const hq::LbInstanceIndex::Query& same : {repeated, after, other}) require(same.hash == query.hash);
  }
  // After a key that ends as this one does after its first or its last "_!", the parts and the
  // hash are this key's own.
  for (size_t bang : {markerAt(key, u'!'), key.rfind(u"_!")}) {
    if (bang >= key.size()) continue;
    const std::u16string like = u"E_!" + std::u16string(key.substr(bang + 2));
    hq::LbInstanceIndex::QueryMaker afterLike;
    afterLike.make(like.data(), like.size());
    const hq::LbInstanceIndex::Query made = afterLike.make(key.data(), key.size());
    require(samePart(made.key.endpoint, expected.endpoint));
    require(samePart(made.key.peer, expected.peer));
    require(samePart(made.key.process, expected.process));
    require(!made.key.complete() || made.hash == query.hash);
  }
  return 0;
}

// The ClientNotice stream of a kept Connect Back connection, read as it comes in pieces (byte 0
// picks the piece size, each piece in a buffer of exactly its length) and read whole: both give
// the same notices, every byte is used, and each notice holds what its place in the stream says
// (a name of at most 299 units, the rest of a longer one passed over).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "hatcher/core/connect_back/callback_notice.h"

using hq::CallbackParse;
using hq::ClientNotice;
using hq::ClientNoticeReader;
using hq::fuzzing::require;

namespace {

struct Read {
  std::vector<ClientNotice> notices;
  std::vector<size_t> startsAt;  // where each notice began in the stream
};

// Feeds the stream in pieces of `piece` bytes (all at once for 0).
Read readStream(const std::vector<uint8_t>& stream, size_t piece) {
  Read read;
  ClientNoticeReader reader;
  size_t at = 0, noticeAt = 0;
  while (at < stream.size()) {
    size_t length = piece ? std::min(piece, stream.size() - at) : stream.size() - at;
    std::vector<uint8_t> bytes(stream.begin() + at, stream.begin() + at + length);
    uint64_t used = 0;
    ClientNotice notice;
    CallbackParse result = hq::shtcClientNoticeFeed(&reader, bytes.data(), bytes.size(), &used, &notice);
    require(result != CallbackParse::kBad && used <= length);
    // A feed stops only where a notice ends.
    require(result == CallbackParse::kDone || used == length);
    require(used > 0 || result == CallbackParse::kDone);
    at += used;
    if (result == CallbackParse::kDone) {
      read.notices.push_back(notice);
      read.startsAt.push_back(noticeAt);
      noticeAt = at;
    }
  }
  return read;
}

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

void checkNotice(const std::vector<uint8_t>& stream, size_t at, const ClientNotice& notice) {
  require(notice.kind == stream[at] && notice.value == u32At(stream, at + 1));
  if (notice.kind == hq::SHTC_CB_SERVER_DATA) {
    require(notice.nameLength == 0 && notice.name[0] == 0);
    return;
  }
  require(notice.nameLength == std::min(notice.value, hq::SHTC_CB_NAME_MAX));
  require(notice.name[notice.nameLength] == 0);
  for (uint32_t i = 0; i < notice.nameLength; ++i) {
    size_t unit = at + hq::SHTC_CB_NOTICE_HEADER + 2 * i;
    require(notice.name[i] == char16_t(stream[unit] | stream[unit + 1] << 8));
  }
}

bool same(const ClientNotice& a, const ClientNotice& b) {
  return a.kind == b.kind && a.value == b.value && a.nameLength == b.nameLength &&
         std::equal(a.name, a.name + a.nameLength, b.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = size_t(data[0]) + 1;
  std::vector<uint8_t> stream(data + 1, data + size);

  Read whole = readStream(stream, 0);
  Read pieces = readStream(stream, piece);
  require(whole.notices.size() == pieces.notices.size());
  for (size_t i = 0; i < whole.notices.size(); ++i) {
    require(same(whole.notices[i], pieces.notices[i]) && whole.startsAt[i] == pieces.startsAt[i]);
    checkNotice(stream, whole.startsAt[i], whole.notices[i]);
  }
  return 0;
}

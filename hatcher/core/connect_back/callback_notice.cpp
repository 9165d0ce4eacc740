/*
 * Cuts a byte stream into notices wherever its pieces happen to break. The reader carries a
 * partial header or name from call to call, and is reset once a notice is complete. A call stops
 * at the end of one notice, so the caller feeds again from *used for the rest.
 */
#include "hatcher/core/connect_back/callback_notice.h"

#include <algorithm>
#include <cstring>

namespace hq {
namespace {

uint32_t headerValue(const ClientNoticeReader* reader) {
  const uint8_t* v = reader->header + 1;
  return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
}

void complete(ClientNoticeReader* reader, ClientNotice* notice) {
  *notice = ClientNotice{};
  notice->kind = reader->header[0];
  notice->value = headerValue(reader);
  notice->nameLength = reader->nameHave / 2;
  for (uint32_t i = 0; i < notice->nameLength; ++i)
    notice->name[i] = char16_t(reader->nameBytes[2 * i] | reader->nameBytes[2 * i + 1] << 8);
  *reader = ClientNoticeReader{};
}

}  // namespace

CallbackParse shtcClientNoticeFeed(ClientNoticeReader* reader, const uint8_t* data, uint64_t count,
                                   uint64_t* used, ClientNotice* notice) {
  uint64_t at = 0;
  if (reader->headerHave < SHTC_CB_NOTICE_HEADER) {
    uint64_t take = std::min<uint64_t>(count, SHTC_CB_NOTICE_HEADER - reader->headerHave);
    if (take) std::memcpy(reader->header + reader->headerHave, data, take);
    reader->headerHave += uint32_t(take);
    at = take;
    if (reader->headerHave < SHTC_CB_NOTICE_HEADER) {
      *used = at;
      return CallbackParse::kNeedMore;
    }
    // Widened before doubling, so a large length can't wrap. Kind 2 leaves no name bytes to come
    // and completes with its header.
    if (reader->header[0] != SHTC_CB_SERVER_DATA)
      reader->nameBytesLeft = uint64_t(headerValue(reader)) * 2;
  }
  uint64_t take = std::min(count - at, reader->nameBytesLeft);
  // A value of 400 announces 800 bytes: 598 are kept and 202 dropped, giving nameLength 299 while
  // value stays 400.
  uint64_t keep = std::min<uint64_t>(take, sizeof reader->nameBytes - reader->nameHave);
  if (keep) std::memcpy(reader->nameBytes + reader->nameHave, data + at, keep);
  reader->nameHave += uint32_t(keep);
  // Counts dropped bytes too, which keeps the next notice aligned.
  reader->nameBytesLeft -= take;
  *used = at + take;
  if (reader->nameBytesLeft) return CallbackParse::kNeedMore;
  complete(reader, notice);
  return CallbackParse::kDone;
}

}  // namespace hq

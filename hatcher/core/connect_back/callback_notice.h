// What a launched server whose Connect Back connection stays open sends: ClientNotice records,
// one after the other. Byte 0 is the kind, bytes 1 to 4 a u32 value (little-endian). Kind 2: the
// value is a load figure. Any other kind (1: a client enters; else: a client leaves): the value is
// the length in UTF-16 units of the client's name, which follows. At most 299 units are kept; the
// rest of a longer name is read and dropped, so the next notice is read where it starts.
#pragma once

#include <cstdint>

#include "hatcher/core/connect_back/callback_hello.h"

namespace hq {

inline constexpr uint8_t SHTC_CB_CLIENT_ENTER = 1;
inline constexpr uint8_t SHTC_CB_SERVER_DATA = 2;
inline constexpr uint32_t SHTC_CB_NAME_MAX = 299;  // units of a client's name that are kept
inline constexpr uint32_t SHTC_CB_NOTICE_HEADER = 5;

// The reader's state between pieces of input; starts zeroed, and is ready for the next notice
// after each one it completes.
struct ClientNoticeReader {
  uint8_t header[SHTC_CB_NOTICE_HEADER] = {};
  uint32_t headerHave = 0;
  uint64_t nameBytesLeft = 0;  // bytes of the name still to come, kept or dropped
  uint32_t nameHave = 0;       // bytes of the name kept so far
  uint8_t nameBytes[SHTC_CB_NAME_MAX * 2] = {};
};

struct ClientNotice {
  uint8_t kind = 0;
  uint32_t value = 0;
  char16_t name[SHTC_CB_NAME_MAX + 1] = {};  // NUL-terminated; empty for kind 2
  uint32_t nameLength = 0;                   // units kept: min(value, 299)
};

// Feeds count bytes to the reader. Uses bytes up to the end of one notice at most (*used says how
// many): kDone when that completed a notice (filled in), kNeedMore when all were used and the
// notice is not complete yet. Never kBad: every byte sequence is a stream of notices.
CallbackParse shtcClientNoticeFeed(ClientNoticeReader* reader, const uint8_t* data, uint64_t count,
                                   uint64_t* used, ClientNotice* notice);

}  // namespace hq

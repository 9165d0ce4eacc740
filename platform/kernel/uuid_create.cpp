#include "platform/kernel/uuid_create.h"

#include <sys/random.h>

#include <cerrno>

namespace hq {

// The version sits in the high nibble of data3, a little-endian u16 at bytes 6-7, so it is byte
// 7's high nibble; the variant (10xxxxxx) is data4[0], byte 8. The text form then reads
// xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx.
Status uuidCreate(uint8_t out[16]) {
  size_t done = 0;
  while (done < 16) {
    ssize_t n = ::getrandom(out + done, 16 - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HQ_E_NOT_SUPPORTED;
    done += static_cast<size_t>(n);
  }
  out[7] = static_cast<uint8_t>((out[7] & 0x0F) | 0x40);
  out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
  return HQ_OK;
}

}  // namespace hq

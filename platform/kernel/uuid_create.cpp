#include "platform/kernel/uuid_create.h"

#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace hq {
namespace {

// One getrandom call per UUID costs more than the rest of a small UUID request; each thread draws
// a block at a time instead. A forked child forgets the block it inherited, so parent and child
// never hand out the same bytes.
constexpr size_t kRandomBlock = 4096;

struct RandomBlock {
  uint8_t bytes[kRandomBlock];
  size_t left = 0;
};
thread_local RandomBlock tRandom;

void forgetAfterFork() { tRandom.left = 0; }

bool refill(RandomBlock& block) {
  static std::once_flag forkHandler;
  std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, forgetAfterFork); });
  size_t done = 0;
  while (done < kRandomBlock) {
    ssize_t n = ::getrandom(block.bytes + done, kRandomBlock - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  block.left = kRandomBlock;
  return true;
}

}  // namespace

// The version sits in the high nibble of data3, a little-endian u16 at bytes 6-7, so it is byte
// 7's high nibble; the variant (10xxxxxx) is data4[0], byte 8. The text form then reads
// xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx.
Status uuidCreate(uint8_t out[16]) {
  RandomBlock& block = tRandom;
  if (block.left < 16 && !refill(block)) return HQ_E_NOT_SUPPORTED;
  uint8_t* taken = block.bytes + kRandomBlock - block.left;
  std::memcpy(out, taken, 16);
  std::memset(taken, 0, 16);  // handed out once only
  block.left -= 16;
  out[7] = static_cast<uint8_t>((out[7] & 0x0F) | 0x40);
  out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
  return HQ_OK;
}

}  // namespace hq

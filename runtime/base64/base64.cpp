/*
 * Converts bytes to Base64 text and back, with one encoder template behind both encode entry
 * points and one group loop behind the decoder. An entry point first settles the destination: a
 * buffer already in the cell is used as it is, while a null cell makes it take one from the pool.
 * Groups are then converted in order, three bytes to four characters or the reverse, and the
 * running count becomes the out length. A new buffer goes into the cell only after the work has
 * succeeded.
 */
#include "runtime/base64/base64.h"

#include <array>

namespace hq {
namespace {

constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kPad = '=';
constexpr int8_t kNotInAlphabet = -1;

constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> table{};
  // Zero is the value of 'A', so the unused places need a negative mark of their own.
  table.fill(kNotInAlphabet);
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = makeDecodeTable();

// Largest input whose output size still fits a 64-bit byte count of the pool.
constexpr uint64_t kMaxEncodeGroups = (UINT64_MAX / sizeof(char16_t) - 1) / 4;

char16_t* allocUnits(MemPool* pool, uint64_t units) {
  if (!pool) return nullptr;
  return static_cast<char16_t*>(pool->hqPoolAlloc(units * sizeof(char16_t), 0));
}

// Encodes n (1 to 3) bytes starting at `at` into four characters.
template <typename ByteAt>
void encodeGroup(const ByteAt& byteAt, uint64_t at, uint64_t n, char16_t* out) {
  // The bytes fill a 24-bit word from the top and missing ones stay zero: for "f", 0x66 gives
  // 0x660000, whose first two sextets are 25 and 32, hence "Zg==".
  uint32_t word = static_cast<uint32_t>(byteAt(at)) << 16;
  if (n > 1) word |= static_cast<uint32_t>(byteAt(at + 1)) << 8;
  if (n > 2) word |= byteAt(at + 2);
  out[0] = kAlphabet[(word >> 18) & 63];
  out[1] = kAlphabet[(word >> 12) & 63];
  out[2] = n > 1 ? kAlphabet[(word >> 6) & 63] : kPad;
  out[3] = n > 2 ? kAlphabet[word & 63] : kPad;
}

template <typename ByteAt>
Status encode(MemPool* pool, const ByteAt& byteAt, uint64_t count, char16_t** dest,
              uint64_t* outLength) {
  if (!dest) return HQ_E_INVALID_ARG;
  uint64_t groups = count / 3 + (count % 3 != 0);
  char16_t* out = *dest;
  bool allocated = out == nullptr;
  if (allocated) {
    // The bound keeps groups * 4 + 1 units, doubled into bytes, below 2^64; a wrapped product
    // would yield a buffer far too small for the loop.
    if (groups > kMaxEncodeGroups) return HQ_E_NOMEM;
    out = allocUnits(pool, groups * 4 + 1);
    if (!out) return HQ_E_NOMEM;
  }
  uint64_t written = 0;
  for (uint64_t at = 0; at < count; at += 3, written += 4)
    encodeGroup(byteAt, at, count - at < 3 ? count - at : 3, out + written);
  if (allocated) {
    out[written] = u'\0';
    *dest = out;
  }
  if (outLength) *outLength = written;
  return HQ_OK;
}

int sextet(char16_t unit) { return kDecode[unit & 0xFF]; }
bool isPad(char16_t unit) { return (unit & 0xFF) == kPad; }

// Decodes group by group; each group is read whole before its bytes are written, so out may be
// the input itself.
Status decodeGroups(const char16_t* text, uint32_t count, char16_t* out, uint64_t* written) {
  if (count % 4 != 0) return HQ_E_INVALID_ARG;
  for (uint32_t at = 0; at < count; at += 4) {
    const char16_t* group = text + at;
    int a = sextet(group[0]), b = sextet(group[1]), c = 0, d = 0;
    // The pad is not in the table either, so '=' in the first two places is refused here.
    if (a < 0 || b < 0) return HQ_E_INVALID_ARG;
    int bytes = 3;
    if (isPad(group[2])) {
      bytes = 1;  // the fourth unit is not examined
    } else if ((c = sextet(group[2])) < 0) {
      return HQ_E_INVALID_ARG;
    } else if (isPad(group[3])) {
      bytes = 2;
    } else if ((d = sextet(group[3])) < 0) {
      return HQ_E_INVALID_ARG;
    }
    // A padded group ends the text.
    if (bytes < 3 && at + 4 != count) return HQ_E_INVALID_ARG;
    // c and d are still 0 for padded places: "Zg==" gives 25 << 18 | 32 << 12 = 0x660000, and the
    // one byte taken from the top is 0x66.
    uint32_t word = (a << 18) | (b << 12) | (c << 6) | d;
    for (int k = 0; k < bytes; ++k) out[(*written)++] = static_cast<char16_t>((word >> (16 - 8 * k)) & 0xFF);
  }
  return HQ_OK;
}

}  // namespace

Status hqBase64Encode16(MemPool* pool, const char16_t* units, uint32_t count, char16_t** dest,
                        uint64_t* outLength) {
  return encode(
      pool, [units](uint64_t i) { return static_cast<uint8_t>(units[i] & 0xFF); }, count, dest,
      outLength);
}

Status hqBase64Encode8(MemPool* pool, const uint8_t* bytes, uint64_t count, char16_t** dest,
                       uint64_t* outLength) {
  return encode(
      pool, [bytes](uint64_t i) { return bytes[i]; }, count, dest, outLength);
}

Status hqBase64Decode16(MemPool* pool, const char16_t* text, uint32_t count, char16_t** dest,
                        uint64_t* outLength) {
  if (!dest) return HQ_E_INVALID_ARG;
  char16_t* out = *dest;
  bool allocated = out == nullptr;
  if (allocated) {
    // Room for the data and its NUL even when count is not a multiple of four, which is refused
    // only later: 12 units get 14 places for at most 9 bytes and the NUL.
    out = allocUnits(pool, 3 * static_cast<uint64_t>(count / 4) + 5);
    if (!out) return HQ_E_NOMEM;
  }
  uint64_t written = 0;
  Status status = decodeGroups(text, count, out, &written);
  if (status != HQ_OK) {
    if (allocated) {
      pool->hqPoolFree(out);
      *dest = nullptr;
      if (outLength) *outLength = 0;
    }
    return status;
  }
  if (allocated) {
    out[written] = u'\0';
    *dest = out;
  }
  if (outLength) *outLength = written;
  return HQ_OK;
}

}  // namespace hq

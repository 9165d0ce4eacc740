// What the hatcher sends a launched server after its hello when a client waits for it: the
// client's request as the client sent it; the server answers one byte (0 takes the client); then
// the transfer record, whose rest is what the client sent after its request. The client's socket
// itself came at the start (ZEL_SOCKET).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hqserver {

inline constexpr size_t kLongestRequest = 64 * 1024;
inline constexpr size_t kLongestTransferRecord = 64 * 1024 + 76;
inline constexpr size_t kTransferHead = 8;  // total length, entry count

// The length of a Bridge request whose first `count` bytes are given: its whole length once they
// tell it, or more than `count` while they do not yet; 0 for bytes that are no Bridge request or
// a length beyond kLongestRequest. Versions below 2: 33 bytes, or 34 + L when byte 32 is not 0
// (L in byte 33); 2 and above: 12 + the body length in bytes 8 to 11, little-endian when bit 0
// of byte 6 is set, else big-endian.
size_t requestLength(const uint8_t* bytes, size_t count);

// The length of a transfer record from its first kTransferHead bytes (u32 LE total length, u32 LE
// entry count, then a 64-byte header, the entries of 4 bytes each and the rest): 0 when the total
// cannot hold the header and entries or is beyond kLongestTransferRecord.
size_t transferRecordLength(const uint8_t* head);

// The rest of a whole record that transferRecordLength accepted.
std::string transferRest(const std::string& record);

struct HandOver {
  bool requested = false;          // the hatcher forwarded a client's request
  std::string request;             // that request, as the client sent it
  std::string firstInput;          // what the client sent after it (when it was taken)
  std::vector<uint8_t> sessionBytes;  // the start of a remote-call session that came instead
};

// Reads the hatcher's first message on the Connect Back socket `fd`: a client's request, answered
// with `answer`, and on 0 the transfer record. With `sessionMayFollow` (a version-2 server), the
// remote-call opening may come instead (nobody waits for this server): its first byte is kept in
// sessionBytes. False with *error set when the hatcher ends first or sends neither.
bool takeClient(int fd, uint8_t answer, bool sessionMayFollow, HandOver* handOver,
                std::string* error);

}  // namespace hqserver

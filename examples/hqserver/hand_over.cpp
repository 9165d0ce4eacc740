/*
 * Reads from the Connect Back what the hatcher hands over: a client or the start of a session.
 * takeClient decides by the first byte, then reads the request, sends the answer and, if that is
 * 0, reads the transfer record. The length functions work on bytes already read and say how many
 * are needed, so the readers never take bytes that belong to what follows.
 */
#include "examples/hqserver/hand_over.h"

#include <unistd.h>

#include <cerrno>

#include "examples/hqserver/echo_session.h"
#include "examples/hqserver/le_bytes.h"

namespace hqserver {

namespace {

constexpr uint8_t kBridgeMark[] = {0xB7, 'H', 'Q', 'B'};
constexpr uint8_t kSessionMark = 0xB8;  // the first byte of a remote-call opening
constexpr size_t kEntryTableAt = kTransferHead + 64;

// Appends bytes read from `fd` until *bytes holds `size`; false when the peer ends first.
bool readUpTo(int fd, size_t size, std::string* bytes) {
  char buffer[4096];
  while (bytes->size() < size) {
    // Asks for no more than is missing, so later bytes stay in the connection for the next reader.
    size_t want = std::min(sizeof buffer, size - bytes->size());
    ssize_t n = read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

const uint8_t* unsignedBytes(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

bool readRequest(int fd, HandOver* handOver, std::string* error) {
  size_t length;
  // Each round may reveal a longer need. With bytes[4] below 2, one byte asks for 6, then 33; if
  // bytes[32] is not 0, then 34, and with bytes[33] at 5 the end is 39. A length of 0 also ends
  // the loop.
  while ((length = requestLength(unsignedBytes(handOver->request), handOver->request.size())) >
         handOver->request.size()) {
    if (!readUpTo(fd, length, &handOver->request)) {
      *error = "the hatcher ended the Connect Back inside a client's request";
      return false;
    }
  }
  if (length != 0) return true;
  *error = "the hatcher sent something that is no client request";
  return false;
}

bool readTransfer(int fd, HandOver* handOver, std::string* error) {
  std::string record;
  if (!readUpTo(fd, kTransferHead, &record)) {
    *error = "the hatcher ended the Connect Back before the transfer record";
    return false;
  }
  size_t length = transferRecordLength(unsignedBytes(record));
  if (length == 0) {
    *error = "the hatcher's transfer record has lengths that do not fit";
    return false;
  }
  if (!readUpTo(fd, length, &record)) {
    *error = "the hatcher ended the Connect Back inside the transfer record";
    return false;
  }
  handOver->firstInput = transferRest(record);
  return true;
}

}  // namespace

// The total size as far as the first `count` bytes tell: more than `count` means read on and ask
// again, 0 means no request.
size_t requestLength(const uint8_t* bytes, size_t count) {
  // Compares just the bytes present, so a wrong first byte is refused without waiting for more.
  for (size_t i = 0; i < count && i < sizeof kBridgeMark; ++i)
    if (bytes[i] != kBridgeMark[i]) return 0;
  if (count < 6) return 6;
  if (bytes[4] < 2) {
    if (count < 33) return 33;
    if (bytes[32] == 0) return 33;
    return count < 34 ? 34 : 34 + size_t{bytes[33]};
  }
  if (count < 12) return 12;
  // Bit 0 of byte 6 selects the byte order of the body length.
  uint64_t body = bytes[6] & 1 ? readLe32(bytes + 8) : readBe32(bytes + 8);
  // The sum is 64 bits wide, so a length near the u32 limit cannot wrap past the check; a body of
  // 100 makes 112.
  return 12 + body > kLongestRequest ? 0 : static_cast<size_t>(12 + body);
}

size_t transferRecordLength(const uint8_t* head) {
  uint64_t total = readLe32(head), entries = readLe32(head + 4);
  // The lower bound makes sure the entry table lies inside the record, which transferRest relies
  // on. The 64-bit `entries` keeps 4 * entries from wrapping.
  if (total > kLongestTransferRecord || total < kEntryTableAt + 4 * entries) return 0;
  return static_cast<size_t>(total);
}

// Needs a whole record that transferRecordLength accepted: substr throws when its start lies
// beyond the end.
std::string transferRest(const std::string& record) {
  size_t entries = readLe32(unsignedBytes(record) + 4);
  return record.substr(kEntryTableAt + 4 * entries);
}

bool takeClient(int fd, uint8_t answer, bool sessionMayFollow, HandOver* handOver,
                std::string* error) {
  *handOver = HandOver{};
  if (!readUpTo(fd, 1, &handOver->request)) {
    *error = "the hatcher ended the Connect Back before it handed a client over";
    return false;
  }
  // One byte is enough, as a client request starts with 0xB7. The byte is already off the
  // connection, so it is kept in sessionBytes for whoever reads the session.
  if (sessionMayFollow && static_cast<uint8_t>(handOver->request[0]) == kSessionMark) {
    handOver->sessionBytes.push_back(kSessionMark);
    handOver->request.clear();
    return true;
  }
  if (!readRequest(fd, handOver, error)) return false;
  handOver->requested = true;
  if (!sendAll(fd, std::string(1, static_cast<char>(answer)))) {
    *error = "the hatcher ended the Connect Back before the answer";
    return false;
  }
  // A nonzero answer ends the exchange without a transfer record, and this is still a success.
  return answer != 0 || readTransfer(fd, handOver, error);
}

}  // namespace hqserver

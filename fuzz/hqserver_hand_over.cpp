// What a launched hqserver reads from the hatcher when a client is handed over: the forwarded
// request, framed by its version's length rule as the bytes arrive, then the transfer record.
// Every length stays within its bound, a length once known never changes as more bytes come,
// and a record's rest is exactly what its entries leave.
#include <cstddef>
#include <cstdint>
#include <string>

#include "examples/hqserver/hand_over.h"
#include "fuzz/fuzz_pool.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The request, read as the server reads it: up to the length known so far, then again.
  size_t have = 0;
  size_t length = hqserver::requestLength(data, have);
  while (length > have && length <= size) {
    require(length <= hqserver::kLongestRequest);
    have = length;
    length = hqserver::requestLength(data, have);
  }
  if (length == 0 || length > have) return 0;
  require(length == have);

  // The transfer record after it.
  const uint8_t* record = data + length;
  size_t left = size - length;
  if (left < hqserver::kTransferHead) return 0;
  size_t total = hqserver::transferRecordLength(record);
  if (total == 0 || total > left) return 0;
  require(total <= hqserver::kLongestTransferRecord);
  uint32_t entries = uint32_t(record[4]) | uint32_t(record[5]) << 8 | uint32_t(record[6]) << 16 |
                     uint32_t(record[7]) << 24;
  std::string whole(reinterpret_cast<const char*>(record), total);
  std::string rest = hqserver::transferRest(whole);
  require(rest.size() == total - 72 - 4 * size_t{entries});
  return 0;
}

// The listener's reading of a connection's first bytes: whether they open a TLS handshake, which
// protocols of a shared port they are offered to, and the length of a Bridge request. Byte 0 picks the port's protocols, byte 1 the
// length bound; the rest is the input, in a buffer of exactly its length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "hq/status.h"
#include "platform/extensions/hqruxsam/bridge_request.h"
#include "platform/extensions/hqruxsam/protocol_sniff.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t protocols[hq::HQ_LISTEN_PROTOCOL_COUNT];
  for (uint32_t kind = 0; kind < hq::HQ_LISTEN_PROTOCOL_COUNT; ++kind)
    protocols[kind] = (data[0] >> kind) & 1;
  uint32_t limit = 12u + uint32_t(data[1]) * 64u;
  std::vector<uint8_t> input(data + 2, data + size);

  hq::TlsSniff tls = hq::sniffTls(input.data(), input.size());
  if (tls == hq::TlsSniff::NeedMore) require(input.size() < 3 && (input.empty() || input[0] == 22));
  if (tls == hq::TlsSniff::Tls) require(input.size() >= 3 && input[0] == 22 && input[1] == 3);

  hq::SniffResult sniff = hq::sniffProtocols(input.data(), input.size(), protocols);
  require(sniff.count <= hq::HQ_LISTEN_PROTOCOL_COUNT);
  require(!sniff.needMore || sniff.count == 0);
  for (uint8_t i = 0; i < sniff.count; ++i) {
    require(sniff.kinds[i] < hq::HQ_LISTEN_PROTOCOL_COUNT);
    require(protocols[sniff.kinds[i]] != 0);
    for (uint8_t j = 0; j < i; ++j) require(sniff.kinds[j] != sniff.kinds[i]);
  }

  uint32_t total = 0;
  hq::Status status = hq::bridgeRequestLength(input.data(), input.size(), limit, &total);
  if (status == hq::HQ_OK) require(total <= limit && total >= 6);
  if (status == hq::HQ_E_BUFFER_SHORT) require(total > input.size());
  require(status == hq::HQ_OK || status == hq::HQ_E_BUFFER_SHORT ||
          status == hq::HQ_E_BAD_REQUEST || status == hq::HQ_E_INPUT_TOO_LONG);
  return 0;
}

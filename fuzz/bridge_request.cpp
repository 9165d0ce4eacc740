// The Bridge request as the listener reads it: the length rule offered the bytes as they come in
// pieces (byte 0 picks the piece size), then the fields of the packet it frames, in a buffer of
// exactly its length; the bytes after the packet are never its own. A packet's texts then go
// through the listener's redirect answer, whose length follows from them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "hq/status.h"
#include "platform/extensions/hqruxsam/bridge_answer.h"
#include "platform/extensions/hqruxsam/bridge_fields.h"
#include "platform/extensions/hqruxsam/bridge_request.h"

using hq::fuzzing::require;

namespace {

constexpr uint32_t kLimit = 64 * 1024;

void checkText(const std::u16string& text, hq::BridgeField field) {
  require(text.size() <= hq::bridgeFieldLimit(field));
  for (char16_t unit : text) require(unit != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = size_t(data[0]) + 1;
  std::vector<uint8_t> input(data + 1, data + size);

  // As the reader does: more bytes each time, until the rule frames a packet or refuses.
  uint32_t total = 0;
  hq::Status status = hq::HQ_E_BUFFER_SHORT;
  for (size_t have = 0; status == hq::HQ_E_BUFFER_SHORT && have < input.size();) {
    have = have + piece < input.size() ? have + piece : input.size();
    status = hq::bridgeRequestLength(input.data(), have, kLimit, &total);
    if (status == hq::HQ_E_BUFFER_SHORT) require(total > have);
  }
  if (status != hq::HQ_OK || total > input.size()) return 0;

  std::vector<uint8_t> packet(input.begin(), input.begin() + total);
  hq::BridgeFields fields;
  if (hq::parseBridgeFields(packet.data(), packet.size(), &fields) != hq::HQ_OK) return 0;
  checkText(fields.serverName, hq::BridgeField::ServerName);
  checkText(fields.svid, hq::BridgeField::Svid);
  checkText(fields.loginName, hq::BridgeField::LoginName);
  checkText(fields.secret, hq::BridgeField::Secret);
  checkText(fields.locale, hq::BridgeField::Locale);
  checkText(fields.resource, hq::BridgeField::Resource);
  checkText(fields.applicationName, hq::BridgeField::ApplicationName);
  require((fields.flags & ~0x20) == 0);

  // One byte more than the packet is not a packet: the fields never reach past it.
  if (total < input.size()) {
    std::vector<uint8_t> longer(input.begin(), input.begin() + total + 1);
    hq::BridgeFields again;
    require(hq::parseBridgeFields(longer.data(), longer.size(), &again) == hq::HQ_E_BRIDGE_FIELD);
  }

  std::vector<uint8_t> answer;
  if (hq::bridgeRedirect(fields.serverName, fields.resource, 1, fields.loginName, fields.secret,
                         &answer) == hq::HQ_OK)
    require(answer.size() == 5 + 4 * 2 +
                                 2 * (fields.serverName.size() + fields.resource.size() +
                                      fields.loginName.size() + fields.secret.size()));
  return 0;
}

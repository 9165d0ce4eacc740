/*
 * Encodes notices and sends them over the hatcher's connection.
 */
#include "examples/hqserver/client_notices.h"

#include "examples/hqserver/echo_session.h"
#include "examples/hqserver/le_bytes.h"
#include "examples/hqserver/utf16_text.h"

namespace hqserver {

std::string noticeBytes(uint8_t kind, uint32_t value, const std::u16string& name) {
  std::string bytes(1, static_cast<char>(kind));
  appendLe32(&bytes, value);
  bytes.append(littleEndianBytes(name));
  return bytes;
}

void ClientNotices::sendName(uint8_t kind, const std::string& name) {
  std::u16string units = clientNameUnits(name);
  // The value counts UTF-16 units, not bytes: 9 is followed by 18 bytes.
  send(noticeBytes(kind, static_cast<uint32_t>(units.size()), units));
}

void ClientNotices::send(const std::string& notice) {
  // Held for the whole sendAll, which may need several sends; otherwise notices from two threads
  // could mix.
  std::lock_guard<std::mutex> hold(sending_);
  sendAll(connection_, notice);
}

}  // namespace hqserver

// Bridge requests as a client writes them, for the tests: the framing of both versions and the
// fields (docs/protocols.md, "Bridge request fields").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hq::test {

inline std::string bigOrLittle16(uint16_t value, bool bigEndian) {
  return bigEndian ? std::string{char(value >> 8), char(value)}
                   : std::string{char(value), char(value >> 8)};
}

inline std::string utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes;
  for (char16_t unit : text) bytes += bigOrLittle16(unit, bigEndian);
  return bytes;
}

struct RequestField {
  uint8_t tag;
  std::string bytes;  // as they go on the wire
};

inline std::string fieldBytes(const std::vector<RequestField>& fields, bool bigEndian) {
  std::string out;
  for (const RequestField& field : fields)
    out += char(field.tag) + bigOrLittle16(uint16_t(field.bytes.size()), bigEndian) + field.bytes;
  return out;
}

// From version 2: the header, then the body (empty, or the four-byte head and the fields).
inline std::string requestV2(const std::string& body, bool bigEndian, uint8_t minor = 0) {
  std::string header{char(0xB7), 'H', 'Q', 'B', 2, char(minor), char(bigEndian ? 0 : 1), 0};
  uint32_t length = uint32_t(body.size());
  for (int i = 0; i < 4; ++i) header += char(length >> (8 * (bigEndian ? 3 - i : i)));
  return header + body;
}

inline std::string bodyV2(uint8_t flags, const std::vector<RequestField>& fields, bool bigEndian) {
  return std::string{0, char(flags), 0, 0} + fieldBytes(fields, bigEndian);
}

// Before version 2: the fixed packet (byte 29 and byte 31 as given), then the fields, whose
// numbers are little-endian.
inline std::string requestV1(const std::string& fields, uint8_t byte29 = 0, uint8_t byte31 = 0) {
  std::string packet(33, '\0');
  packet.replace(0, 4, "\xB7HQB");
  packet[4] = 1;
  packet[29] = char(byte29);
  packet[31] = char(byte31);
  if (fields.empty()) return packet;
  packet[32] = 1;
  return packet + char(fields.size()) + fields;
}

}  // namespace hq::test

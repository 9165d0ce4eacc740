// The rules that read wire bytes before any protocol runs: which protocols a shared port offers
// the bytes to, and how long a Bridge request is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/extensions/hqruxsam/bridge_request.h"
#include "platform/extensions/hqruxsam/protocol_sniff.h"

namespace hq {
namespace {

// Takes ints so that one list can mix 0xB7, 255 and character literals without a narrowing error;
// each value is cut to a uint8_t when copied.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// It has to be constexpr: the braces in v2() build uint8_t values, and an int is accepted there
// only as a constant that fits.
constexpr int M0 = 0xB7;  // the Bridge magic: B7 'H' 'Q' 'B'

// One row of the sniffing table. Kinds are plain indexes into the protocols array, so a carried
// kind must be below HQ_LISTEN_PROTOCOL_COUNT. Rows that expect needMore expect no kinds with it.
struct SniffCase {
  const char* name;
  std::vector<int> carried;
  std::vector<uint8_t> input;
  bool needMore;
  std::vector<int> offered;
};

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, OffersTheBytesToTheRightProtocols) {
  const SniffCase& c = GetParam();
  uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT] = {};
  for (int kind : c.carried) protocols[kind] = 1;
  SniffResult result = sniffProtocols(c.input.data(), c.input.size(), protocols);
  EXPECT_EQ(result.needMore, c.needMore);
  // Comparing whole vectors checks the order as well as the set, since the order is the one in
  // which protocols are tried.
  std::vector<int> offered(result.kinds, result.kinds + result.count);
  EXPECT_EQ(offered, c.offered);
}

// The two UUID marks show a 16-bit 1 in bytes 1 and 2, stored as 1, 0 or as 0, 1; with only {0, 1}
// received the third byte is missing, so the port waits. UnknownKindsAreTriedLast carries 0, 2 and
// 4 but expects 4 first, so the result does not simply follow the numbering.
INSTANTIATE_TEST_SUITE_P(
    SharedPorts, SniffTest,
    ::testing::Values(
        SniffCase{"SingleProtocolTakesAnything", {5}, text("whatever"), false, {5}},
        SniffCase{"NothingCarried", {}, text("x"), false, {}},
        SniffCase{"BridgeMagicOnOperatorPort", {1, 4}, bytes({M0, 'H', 'Q', 'B', 2}), false, {1}},
        SniffCase{"MagicPrefixWaits", {1, 4}, bytes({M0, 'H'}), true, {}},
        SniffCase{"WrongMagicIsOperatorText", {1, 4}, bytes({M0, 'H', 'X'}), false, {4}},
        SniffCase{"TelnetCommandIsOperator", {1, 4}, bytes({255, 253, 1}), false, {4}},
        SniffCase{"PasswordLineIsOperator", {1, 4}, text("secret\r\n"), false, {4}},
        SniffCase{"VersionHelloIsConnectBack", {1, 3}, bytes({0x81, 2, 0, 7, 0, 0, 0}), false, {3}},
        SniffCase{"HostHelloIsConnectBack", {1, 3}, bytes({0x82}), false, {3}},
        SniffCase{"PlainHelloIsTriedAsConnectBack", {1, 3}, bytes({7, 0, 0, 0}), false, {3}},
        SniffCase{"PlainHelloBeforeOperator", {1, 3, 4}, bytes({7, 0, 0, 0}), false, {3, 4}},
        SniffCase{"UuidLittleEndianMark", {4, 5}, bytes({0, 1, 0, 3, 0, 0, 0}), false, {5}},
        SniffCase{"UuidBigEndianMark", {4, 5}, bytes({9, 0, 1, 0, 0, 0, 2}), false, {5}},
        SniffCase{"UuidNeedsItsMark", {4, 5}, bytes({0, 1}), true, {}},
        SniffCase{"TextIsNotUuid", {4, 5}, text("pwd\r"), false, {4}},
        SniffCase{"UnknownKindsAreTriedLast", {0, 2, 4}, text("abc"), false, {4, 0, 2}},
        SniffCase{"NoBytesYetWaits", {1, 4}, {}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LengthCase {
  const char* name;
  std::vector<uint8_t> input;
  // Bounds the whole packet, header included: a body of 988 after the 12-byte header gives 1000
  // and passes, 989 does not.
  uint32_t limit;
  Status status;
  uint32_t total;  // the length, or the bytes needed to go on
};

// Builds the 34 leading bytes of a version 1 packet: the tail flag is at 32 and the tail length at
// 33. The tail itself is not added, because the length follows from these bytes alone: 34 + 9 =
// 43. Without a tail the packet is 33 bytes, so those rows cut it with prefix().
std::vector<uint8_t> v1(bool tail, uint8_t tailLength) {
  std::vector<uint8_t> packet(34, 0);
  packet[0] = M0, packet[1] = 'H', packet[2] = 'Q', packet[3] = 'B', packet[4] = 1;
  packet[32] = tail;
  packet[33] = tailLength;
  return packet;
}

std::vector<uint8_t> v2(bool littleEndian, uint32_t body) {
  std::vector<uint8_t> header = {M0, 'H', 'Q', 'B', 2, 0, uint8_t(littleEndian), 0, 0, 0, 0, 0};
  // The body length goes into bytes 8 to 11 in the order that byte 6 announces: 300 becomes 2C 01
  // 00 00 in little endian and 00 00 01 2C in big endian.
  for (int i = 0; i < 4; ++i)
    header[8 + i] = uint8_t(littleEndian ? body >> (8 * i) : body >> (8 * (3 - i)));
  return header;
}

// Works on its own copy. The count must not exceed the packet size, or resize() would pad with
// zeros instead of cutting.
std::vector<uint8_t> prefix(std::vector<uint8_t> packet, size_t count) {
  packet.resize(count);
  return packet;
}

class BridgeLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(BridgeLengthTest, TellsThePacketLengthOrWhatIsMissing) {
  const LengthCase& c = GetParam();
  uint32_t total = 0;
  EXPECT_EQ(bridgeRequestLength(c.input.data(), c.input.size(), c.limit, &total), c.status);
  // For the other statuses total is not compared, so the 0 in those rows states no expectation.
  if (c.status == HQ_OK || c.status == HQ_E_BUFFER_SHORT) {
    EXPECT_EQ(total, c.total);
  }
}

// Short inputs ask for more in steps: 4 bytes ask for 6, 20 bytes of version 1 ask for 33, and a
// set tail flag asks for 34. In NewLengthNearWrap, 0xFFFFFFFF + 12 would wrap to 11 in 32 bits and
// slip under the limit, so the row demands the too-long status.
INSTANTIATE_TEST_SUITE_P(
    Packets, BridgeLengthTest,
    ::testing::Values(
        LengthCase{"NotBridge", text("GET /"), 1000, HQ_E_BAD_REQUEST, 0},
        LengthCase{"MagicOnlyNeedsVersion", bytes({M0, 'H', 'Q', 'B'}), 1000, HQ_E_BUFFER_SHORT, 6},
        LengthCase{"OldFixedNeedsTailFlag", prefix(v1(false, 0), 20), 1000, HQ_E_BUFFER_SHORT, 33},
        LengthCase{"OldFixedPacket", prefix(v1(false, 0), 33), 1000, HQ_OK, 33},
        LengthCase{"OldTailNeedsItsLength", prefix(v1(true, 9), 33), 1000, HQ_E_BUFFER_SHORT, 34},
        LengthCase{"OldWithTail", v1(true, 9), 1000, HQ_OK, 43},
        LengthCase{"OldTailOverLimit", v1(true, 200), 100, HQ_E_INPUT_TOO_LONG, 0},
        LengthCase{"NewNeedsHeader", prefix(v2(true, 5), 9), 1000, HQ_E_BUFFER_SHORT, 12},
        LengthCase{"NewLittleEndian", v2(true, 300), 1000, HQ_OK, 312},
        LengthCase{"NewBigEndian", v2(false, 300), 1000, HQ_OK, 312},
        LengthCase{"NewAtLimit", v2(true, 988), 1000, HQ_OK, 1000},
        LengthCase{"NewOverLimit", v2(true, 989), 1000, HQ_E_INPUT_TOO_LONG, 0},
        LengthCase{"NewLengthNearWrap", v2(false, 0xFFFFFFFFu), 65536, HQ_E_INPUT_TOO_LONG, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hq

/*
 * Checks the object that makeRecordingLoadBalance returns: which interface ids it answers to at
 * each version, what it replies to a call and which line it reports for it. The tests call
 * invoke() directly with a method index and typed arguments, so the connection they pass only
 * fills a parameter. Recorded gathers the reported lines, and Unstarted supplies that connection.
 */
#include "tools/hqlbpeer/recording_load_balance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hq/rux_arg.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/remote_connection.h"

namespace hqlbpeer {
namespace {

using namespace hq;

// The descriptor indexes a hatcher calls (the LoadBalance interfaces' own numbering).
constexpr uint16_t kServerChanged = 4;
constexpr uint16_t kLoadBalanceId = 8;
constexpr uint16_t kHtcStartServer = 10;
constexpr uint16_t kGetListenPort = 18;
constexpr uint16_t kByResource = 19;

struct Recorded {
  std::vector<std::string> lines;
  // The callback captures this, so the Recorded must stay alive and in place for as long as the
  // object may still report a call.
  std::shared_ptr<transport::RemoteObject> object(uint32_t version, uint32_t status = 0) {
    return makeRecordingLoadBalance({version, u"A5HT0005.AZ000005_@peer-5", status},
                                    [this](const std::string& line) { lines.push_back(line); });
  }
};

// A connection the probe's calls run on: never started, since the probe does not call back.
struct Unstarted {
  int fds[2] = {-1, -1};
  std::unique_ptr<transport::RemoteConnection> connection;
  Unstarted() {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    // The stream is built on fds[0], which is why the destructor closes just the other end.
    connection = std::make_unique<transport::RemoteConnection>(transport::plainStream(fds[0]),
                                                               transport::ConnectionOptions{},
                                                               1 << 16);
  }
  ~Unstarted() { ::close(fds[1]); }
};

// The explicit optional marks the string as present, as opposed to a string argument that holds no
// value.
wire::CallValue text(const std::u16string& value) {
  return {RUX_ARG_STRING, std::optional<std::u16string>(value)};
}

TEST(HqlbpeerProbe, ItServesTheInterfacesOfItsVersionAndNoLaterOne) {
  Recorded recorded;
  for (uint32_t version = 0; version < 3; ++version) {
    auto probe = recorded.object(version);
    // Asks for each of the three ids at each version: version 1 must answer to 0 and 1 and give
    // null for 2.
    for (uint32_t asked = 0; asked < 3; ++asked)
      EXPECT_EQ(probe->query(loadBalanceIid(asked)) != nullptr, asked <= version)
          << version << " " << asked;
    EXPECT_EQ(probe->query(ruxUuidFromText("02F3F6A4-DCF5-4463-9A52-763876E98D4B")), nullptr);
  }
}

TEST(HqlbpeerProbe, CallsAreToldAndAnsweredAsDescribed) {
  Recorded recorded;
  // The non-zero status makes it visible which replies carry the configured status and which have
  // their own.
  auto probe = recorded.object(2, 0x80bfd100)->query(loadBalanceIid(2));
  Unstarted unstarted;
  transport::RemoteConnection* on = unstarted.connection.get();
  wire::Reply reply;
  // The line break in this text must come out as '?' in the recorded line, so that one call stays
  // one line.
  ASSERT_EQ(probe->invoke(*on, kServerChanged, {text(u"<Server>\n<Opcode>6</Opcode>")}, &reply),
            HQ_OK);
  EXPECT_EQ(reply.status, 0x80bfd100u);
  EXPECT_TRUE(reply.outputs.empty());

  reply = {};
  ASSERT_EQ(probe->invoke(*on, kLoadBalanceId, {{RUX_ARG_STRING_OUT, {}}}, &reply), HQ_OK);
  EXPECT_EQ(reply.status, 0u);  // the name is always answered
  ASSERT_EQ(reply.outputs.size(), 1u);
  EXPECT_EQ(std::get<std::optional<std::u16string>>(reply.outputs[0].data),
            u"A5HT0005.AZ000005_@peer-5");

  reply = {};
  // The integer argument is recorded in decimal after a tab, and the two outputs are checked by
  // kind and order only.
  ASSERT_EQ(probe->invoke(*on, kHtcStartServer,
                          {text(u"A5CN0011_!P"), {RUX_ARG_I32, int32_t(8591)}}, &reply),
            HQ_OK);
  ASSERT_EQ(reply.outputs.size(), 2u);
  EXPECT_EQ(reply.outputs[0].kind, RUX_ARG_BOOL_OUT);
  EXPECT_EQ(reply.outputs[1].kind, RUX_ARG_UUID_OUT);
  // Without arguments the recorded line is the bare method name, with no tab after it.
  EXPECT_EQ(probe->invoke(*on, kByResource, {}, &reply), HQ_OK);

  EXPECT_EQ(recorded.lines,
            (std::vector<std::string>{"call ServerChanged\t<Server>?<Opcode>6</Opcode>",
                                      "call LoadBalanceIDGet", "call HtcStartServer\tA5CN0011_!P\t8591",
                                      "call GetRedirectInstanceByResource"}));
}

TEST(HqlbpeerProbe, AnEarlierVersionHasNoLaterMethod) {
  Recorded recorded;
  auto probe = recorded.object(0);
  Unstarted unstarted;
  transport::RemoteConnection* on = unstarted.connection.get();
  wire::Reply reply;
  EXPECT_EQ(probe->invoke(*on, kGetListenPort, {}, &reply), HQ_E_RUX_NO_METHOD);
  // The refused call must leave no line either.
  EXPECT_TRUE(recorded.lines.empty());
}

}  // namespace
}  // namespace hqlbpeer

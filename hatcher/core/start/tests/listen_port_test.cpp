// Listen ports on the real listener extension: one record per port, listeners made again for a
// wider set of protocols, the hatcher's own port refused, a port in use, and the own port
// started on demand.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/loopback_port.h"

namespace hq {
namespace {

// A socket bound to a loopback port the system chose; listening when asked.
class Socket {
 public:
  // Binds to port 0 and reads the chosen number back with getsockname, so the test needs no fixed
  // port that might be busy.
  explicit Socket(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = testing::loopbackAddress(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening) listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  void close_() {
    close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};


class ListenPortTest : public ::testing::Test {
 protected:
  // Builds the smallest state that opening a port needs: kernel, sink, logger, the real listener
  // extension, and a configuration with its pool and lock. An assertion that fails here skips the
  // test body but not TearDown, which is why the pointers checked there start out null.
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    ASSERT_NE(kernel_, nullptr);
    hqKernel = kernel_.get();
    state_.kernel = kernel_.get();
    state_.sink = kernel_->statusSink();
    state_.logger = kernel_->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17);
    state_.listener = static_cast<ListenerService*>(kernel_->hqExtLoad(u"hqruxsam", 8, state_.sink));
    ASSERT_NE(state_.listener, nullptr);
    PoolAttrs attrs;
    pool_ = kernel_->hqPoolCreate(&attrs, state_.sink, "test configuration");
    config_ = poolNew<HatcherConfig>(pool_);
    // The configuration lives in the pool it points to, so destroying the pool also ends the
    // configuration's memory.
    config_->pool = pool_;
    config_->hatcher = &state_;
    LockAttrs lockAttrs;
    config_->listenPortLock = kernel_->hqLockCreate(&lockAttrs, state_.sink, nullptr);
    state_.config = config_;
  }
  void TearDown() override {
    // Ports go first, while their lock and pool still exist. Each destroy takes the head off the
    // list, which is what lets the loop end. The kernel outlasts all this because its handle is a
    // member, destroyed after TearDown.
    if (config_) {
      while (config_->listenPorts) config_->listenPorts->destroy(config_->listenPorts);
      config_->listenPortLock->release();
    }
    if (pool_) pool_->hqPoolDestroy();
    if (state_.listener) state_.listener->release();
  }

  // The output starts as null, so a test that expects a refusal can also check that no record was
  // handed out.
  ListenPort* open(uint16_t port, uint32_t kind, Status expected = HQ_OK) {
    ListenPort* out = nullptr;
    EXPECT_EQ(shtcListenPortOpen(&state_, port, nullptr, kind, 0, &out, state_.sink), expected);
    return out;
  }
  int portCount() const {
    int count = 0;
    for (ListenPort* port = config_->listenPorts; port; port = port->next) ++count;
    return count;
  }

  KernelHandle kernel_;
  HatcherState state_{};
  MemPool* pool_ = nullptr;
  HatcherConfig* config_ = nullptr;
};

TEST_F(ListenPortTest, WiderProtocolSetRemakesTheListenerSameSetKeepsIt) {
  uint16_t number = testing::claimedPort();
  ListenPort* bridge = open(number, HQ_PROTO_BRIDGE);
  ASSERT_NE(bridge, nullptr);
  Listener* first = bridge->listener;
  // Asking again for a kind the port already serves must return the same record and leave its
  // listener alone, since remaking it would interrupt a port in service.
  EXPECT_EQ(open(number, HQ_PROTO_BRIDGE), bridge);
  EXPECT_EQ(bridge->listener, first);

  // A new kind widens the existing record instead of adding a second one: the bridge flag stays
  // set beside the operator flag, and the count stays at 1.
  ListenPort* both = open(number, HQ_PROTO_OPERATOR);
  EXPECT_EQ(both, bridge);
  EXPECT_EQ(portCount(), 1);
  EXPECT_EQ(both->protocols[HQ_PROTO_BRIDGE], 1);
  EXPECT_EQ(both->protocols[HQ_PROTO_OPERATOR], 1);
  EXPECT_NE(both->listener, nullptr);
  EXPECT_EQ(both->listening, 0);
  EXPECT_FALSE(testing::acceptingOnLoopback(number));  // made, not started
  ASSERT_EQ(shtcListenPortStart(both, 0, 0), HQ_OK);
  EXPECT_TRUE(testing::acceptingOnLoopback(number));
}

TEST_F(ListenPortTest, OperatorWithTelnetDisabledServesTheBridgeOnly) {
  // With telnet disabled, a request for the operator protocol is turned into one for the bridge
  // instead of being refused.
  config_->disableTelnet = 1;
  ListenPort* port = open(testing::claimedPort(), HQ_PROTO_OPERATOR);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->protocols[HQ_PROTO_BRIDGE], 1);
  EXPECT_EQ(port->protocols[HQ_PROTO_OPERATOR], 0);
}

TEST_F(ListenPortTest, OwnPortIsRefused) {
  uint16_t number = testing::claimedPort();
  ListenPort* own = open(number, HQ_PROTO_BRIDGE);
  ASSERT_NE(own, nullptr);
  // Marked by hand after a normal open. Without the mark, the second open with the same kind would
  // simply return the existing record; with it, the open is refused and the record stays.
  own->ownPort = 1;
  EXPECT_EQ(open(number, HQ_PROTO_BRIDGE, SHTC_E_PORT_IN_USE), nullptr);
  EXPECT_EQ(portCount(), 1);
}

TEST_F(ListenPortTest, PortHeldOutsideLeavesNoRecord) {
  Socket taken(true);
  // The conflict already shows when the port is opened, without a start, and the half-made record
  // must be gone from the list afterwards.
  EXPECT_EQ(open(taken.port(), HQ_PROTO_BRIDGE, SHTC_E_LISTENER_FAILED), nullptr);
  EXPECT_EQ(portCount(), 0);
}

TEST_F(ListenPortTest, KindsBeyondTheTableAreRefused) {
  // Kinds index the record's protocols array from 0, so the count itself is the first value out of
  // range.
  EXPECT_EQ(open(testing::claimedPort(), HQ_LISTEN_PROTOCOL_COUNT, HQ_E_INVALID_ARG), nullptr);
}

TEST_F(ListenPortTest, FreeUnlinksOnlyItsPortAndClosesIt) {
  uint16_t first = testing::claimedPort();
  ListenPort* a = open(first, HQ_PROTO_BRIDGE);
  // Opened last, so it sits at the head with the first port behind it; destroying that one must
  // leave this port as the whole list.
  ListenPort* b = open(testing::claimedPort(), HQ_PROTO_UUID);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(shtcListenPortStart(a, 0, 0), HQ_OK);
  ASSERT_TRUE(testing::acceptingOnLoopback(first));
  EXPECT_EQ(a->destroy(a), HQ_OK);
  EXPECT_EQ(config_->listenPorts, b);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_FALSE(testing::acceptingOnLoopback(first));
}

TEST_F(ListenPortTest, IsPortActiveStartsTheOwnPortOnceAndRetriesAfterAFailure) {
  // The callback receives only the callbacks block and reaches the hatcher through this pointer.
  state_.callbacks.state = &state_;
  uint16_t number = testing::claimedPort();
  config_->operatorPort = number;
  // The answer 0 must not be remembered: once the record exists, the next call has to look again
  // and start it.
  EXPECT_EQ(shtcCbIsPortActive(&state_.callbacks, state_.sink), 0);  // no such port yet
  ListenPort* port = open(number, HQ_PROTO_OPERATOR);
  ASSERT_NE(port, nullptr);
  // Opening has only made the listener; this call is what starts it. The repeat at the end finds
  // the port listening and answers 1 again.
  EXPECT_EQ(shtcCbIsPortActive(&state_.callbacks, state_.sink), 1);
  EXPECT_EQ(port->listening, 1);
  EXPECT_TRUE(testing::acceptingOnLoopback(number));
  EXPECT_EQ(shtcCbIsPortActive(&state_.callbacks, state_.sink), 1);
}

}  // namespace
}  // namespace hq

// The bytes of a peer's calls in flight are bounded: pipelined large calls beyond the bound are
// refused at once with HQ_E_RUX_MEMORY_BOUND, and the bytes held never pass it.
#include "platform/rux/transport/call_bytes.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/transport/tests/session_fixture.h"
#include "runtime/testsupport/eventually.h"

namespace hq::transport {
namespace {

using namespace testing;

constexpr size_t kCallText = 512 << 10;  // UTF-16 units: 1 MiB of argument per call
constexpr size_t kSlack = 4096;          // a call's frame beyond its text

TEST(CallBytes, TakesUpToEitherBoundAndGivesBackWhenTheHoldGoes) {
  CallBytes connection(100, 150);
  CallBytes other(100, 150);
  CallBytes::Hold a, b, c;
  ASSERT_EQ(connection.take(60, &a), HQ_OK);
  EXPECT_EQ(connection.take(41, &b), HQ_E_RUX_MEMORY_BOUND) << "the connection's bound";
  ASSERT_EQ(other.take(90, &b), HQ_OK);
  EXPECT_EQ(connection.take(1, &c), HQ_E_RUX_MEMORY_BOUND) << "the process's bound";
  EXPECT_EQ(CallBytes::processInFlight(), 150u);
  b.reset();
  EXPECT_EQ(connection.take(40, &c), HQ_OK);
  EXPECT_EQ(connection.inFlight(), 100u);
  a.reset();
  c.reset();
  EXPECT_EQ(connection.inFlight(), 0u);
  EXPECT_EQ(CallBytes::processInFlight(), 0u);
}

TEST(CallBytes, PipelinedLargeCallsBeyondTheConnectionsBoundAreRefused) {
  constexpr size_t kAdmitted = 3, kSent = 8;
  ConnectionOptions options;
  options.callBytesPerConnection = kAdmitted * (kCallText * 2 + kSlack);
  auto adder = makeAdder();
  SessionPair pair = openPair(endpointFor(adder), PlainHello(), options);
  ASSERT_EQ(pair.clientStatus, HQ_OK);
  std::vector<std::future<Status>> calls;
  for (size_t i = 0; i < kSent; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      wire::Reply reply;
      return pair.client->call(pair.root, 2, {{RUX_ARG_STRING, std::u16string(kCallText, u'x')}},
                               &reply);
    }));
  size_t refused = 0;
  ASSERT_TRUE(hq::testing::eventually([&] {
    size_t ready = 0;
    for (std::future<Status>& call : calls)
      ready += call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return ready == kSent - kAdmitted;
  }));
  EXPECT_LE(CallBytes::processInFlight(), options.callBytesPerConnection);
  EXPECT_GE(CallBytes::processInFlight(), kAdmitted * kCallText * 2);
  adder->latch.open();
  for (std::future<Status>& call : calls) {
    Status status = call.get();
    if (status == HQ_E_RUX_MEMORY_BOUND) ++refused;
    else EXPECT_EQ(status, HQ_OK);
  }
  EXPECT_EQ(refused, kSent - kAdmitted);
  EXPECT_TRUE(hq::testing::eventually([] { return CallBytes::processInFlight() == 0; }));
}

}  // namespace
}  // namespace hq::transport

// The queue extension as the configuration loads it: bounded queues of pointers and one-shot
// signals that keep their first code.
#include <thread>

#include "hatcher/config/tests/config_fixture.h"
#include "hq/hqequ.h"

namespace hq::testing {
namespace {

class Equ : public ConfigFixture {
 protected:
  // The base SetUp comes first because it creates the kernel that loads the extension.
  void SetUp() override {
    ConfigFixture::SetUp();
    equ = static_cast<HqEqu*>(kernel_->hqExtLoad(u"hqequ", 5, &sink));
    ASSERT_NE(equ, nullptr);
  }
  void TearDown() override {
    equ->release();
    ConfigFixture::TearDown();
  }
  HqEqu* equ = nullptr;
};

TEST_F(Equ, QueueIsFirstInFirstOutAndBounded) {
  EquQueueAttrs attrs;
  // Two slots take a and b, and c is refused. The null from the third take shows that the refused
  // pointer was not kept.
  attrs.capacity = 2;
  EquQueue* queue = equ->queueCreate(&attrs, &sink, "PortBankQueue");
  ASSERT_NE(queue, nullptr);
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(queue->put(0, &a, 1), HQ_OK);
  EXPECT_EQ(queue->put(0, &b, 1), HQ_OK);
  EXPECT_EQ(queue->put(0, &c, 1), HQ_E_OUT_OF_RANGE);
  EXPECT_EQ(queue->take(0, 1), &a);
  EXPECT_EQ(queue->take(0, 1), &b);
  EXPECT_EQ(queue->take(0, 1), nullptr);
  queue->destroy();
  attrs.capacity = 0;
  EXPECT_EQ(equ->queueCreate(&attrs, &sink, "empty"), nullptr);
  // The list must match exactly, so the refused put above may not have reported anything to the
  // sink either.
  EXPECT_EQ(sink.ids(), std::vector<uint32_t>{HQ_E_INVALID_ARG});
}

TEST_F(Equ, SignalKeepsItsFirstCodeAndWakesAWaiter) {
  EquSignal* signal = equ->signalCreate(&sink);
  ASSERT_NE(signal, nullptr);
  uint32_t code = 0;
  EXPECT_EQ(signal->postedCode(&code), HQ_E_NOT_POSTED);
  EXPECT_EQ(signal->wait(0), HQ_E_TIMEOUT);
  // The thread may post before or after the wait below begins; both orders end in HQ_OK because a
  // posted signal stays posted.
  std::thread poster([signal] { signal->post(0); });
  EXPECT_EQ(signal->wait(-1), HQ_OK);
  poster.join();
  // The second post changes nothing: the code read back is still the 0 of the first.
  signal->post(HQ_E_SERVER_ENDED);
  ASSERT_EQ(signal->postedCode(&code), HQ_OK);
  EXPECT_EQ(code, 0u);
  signal->destroy();
}

}  // namespace
}  // namespace hq::testing

// The port bank on the queue of the hqequ extension: slots in connection order, taken and given
// back as pointers, never waited for.
#include <vector>

#include "hatcher/config/port_bank.h"
#include "hatcher/config/tests/config_fixture.h"
#include "hq/hqequ.h"

namespace hq::testing {
namespace {

// Loads the queue extension into the configuration, on which the bank is then built. Tests create
// the bank for a number of connections, add a port per slot, and take and return slots as pointers
// into the configuration's port array. The extension has to be there before the bank is created
// and may go only after the bank is destroyed.
class PortBank : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    config.queueExtension = static_cast<HqEqu*>(kernel_->hqExtLoad(u"hqequ", 5, &sink));
    ASSERT_NE(config.queueExtension, nullptr);
  }
  void TearDown() override {
    shtcPortBankDestroy(&config);
    config.queueExtension->release();
    EXPECT_EQ(configPool.live(), 0u);
    ConfigFixture::TearDown();
  }
  // The index passed to each add is the connection's position, which fixes both the slot and the
  // order of taking.
  void fill(const std::vector<uint16_t>& ports) {
    ASSERT_EQ(shtcPortBankCreate(&config, int32_t(ports.size()), &sink), HQ_OK);
    for (size_t i = 0; i < ports.size(); ++i)
      ASSERT_EQ(shtcPortBankAdd(&config, int32_t(i), ports[i]), HQ_OK);
  }
  // Ends at the first null, so it works only because take does not wait. It leaves the bank
  // drained.
  std::vector<uint32_t*> takeAll() {
    std::vector<uint32_t*> slots;
    while (uint32_t* slot = shtcPortBankTake(&config)) slots.push_back(slot);
    return slots;
  }
};

TEST_F(PortBank, SlotsInConnectionOrderAllFreeAfterTheFill) {
  fill({7000, 7001, 7002});
  std::vector<uint32_t*> slots = takeAll();
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(*slots[0], 7000u);
  EXPECT_EQ(*slots[1], 7001u);
  EXPECT_EQ(*slots[2], 7002u);
  // The slot is the array element itself, not a copy of the port.
  EXPECT_EQ(slots[0], &config.portBankPorts[0]);
  for (uint32_t* slot : slots) EXPECT_EQ(shtcPortBankReturn(&config, slot), HQ_OK);
}

TEST_F(PortBank, AReturnedSlotIsTakenAgainWithItsPort) {
  fill({7000, 7001});
  uint32_t* first = shtcPortBankTake(&config);
  uint32_t* second = shtcPortBankTake(&config);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(shtcPortBankTake(&config), nullptr);  // every port out: none, at once
  ASSERT_EQ(shtcPortBankReturn(&config, first), HQ_OK);
  uint32_t* again = shtcPortBankTake(&config);
  // Both slots were out and one came back, so it is the only one that can be taken.
  EXPECT_EQ(again, first);
  EXPECT_EQ(*again, 7000u);
  shtcPortBankReturn(&config, again);
  shtcPortBankReturn(&config, second);
}

TEST_F(PortBank, DuplicatePortsAreTwoIndependentSlots) {
  fill({8000, 8000});
  uint32_t* one = shtcPortBankTake(&config);
  ASSERT_NE(one, nullptr);
  uint32_t* two = shtcPortBankTake(&config);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  EXPECT_EQ(*one, 8000u);
  EXPECT_EQ(*two, 8000u);
  ASSERT_EQ(shtcPortBankReturn(&config, two), HQ_OK);
  // Slots are told apart by address, not port number: the returned one comes back although the
  // other holds the same port.
  EXPECT_EQ(shtcPortBankTake(&config), two);
  shtcPortBankReturn(&config, one);
  shtcPortBankReturn(&config, two);
}

// A connection without Port gives slot 0, which is never handed out as a reconnect port.
TEST_F(PortBank, PortZeroKeepsItsSlotButIsNeverHandedOut) {
  fill({7000, 0, 7002});
  EXPECT_EQ(config.portBankPorts[1], 0u);
  std::vector<uint32_t*> slots = takeAll();
  // Three connections, but only two slots enter the queue; the zero is reported as a warning and
  // does not fail the fill.
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(*slots[0], 7000u);
  EXPECT_EQ(*slots[1], 7002u);
  bool warned = false;
  for (const LogRecord& record : logger.records) warned |= record.level == LOG_WARN;
  EXPECT_TRUE(warned);
  for (uint32_t* slot : slots) shtcPortBankReturn(&config, slot);
}

TEST_F(PortBank, NoConnectionsNoBank) {
  ASSERT_EQ(shtcPortBankCreate(&config, 0, &sink), HQ_OK);
  // Zero connections is a success without a bank, so take and the destroy in TearDown must both
  // cope with a null bank.
  EXPECT_EQ(config.portBank, nullptr);
  EXPECT_EQ(shtcPortBankTake(&config), nullptr);
}

TEST_F(PortBank, NoMemoryForTheSlotsEndsTheBuild) {
  configPool.failAllocation(1);
  // TearDown still destroys the bank after this broken-off build and expects no block left in the
  // pool.
  EXPECT_EQ(shtcPortBankCreate(&config, 2, &sink), HQ_E_NOMEM);
  configPool.failAllocation(0);
}

}  // namespace
}  // namespace hq::testing

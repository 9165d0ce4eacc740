/*
 * Tests the kernel's smaller system services: UUID creation, the system queries for clock and
 * trap, and text formatting. Calls go straight to the kernel object, and one test forks the
 * process to compare what parent and child produce.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <set>

#include "platform/kernel/tests/kernel_fixture.h"

namespace hq::test {
namespace {

class SystemTest : public KernelTest {};

TEST_F(SystemTest, UuidsAreRandomVersion4InGuidFieldLayout) {
  std::set<std::array<uint8_t, 16>> seen;
  // More than one block of random bytes, so a refill happens on the way.
  constexpr int kCount = 600;
  for (int i = 0; i < kCount; ++i) {
    uint8_t uuid[16];
    Status status = kernel_->hqUuidCreate(uuid);
    ASSERT_TRUE(status == HQ_OK || status == HQ_W_UUID);
    // The field is stored low byte first: bytes 0x34 and 0x41 in uuid[6] and uuid[7] make 0x4134,
    // whose top four bits are the version, 4.
    uint16_t data3 = static_cast<uint16_t>(uuid[6] | (uuid[7] << 8));
    EXPECT_EQ(data3 >> 12, 4) << "version in data3's high nibble";
    EXPECT_EQ(uuid[8] & 0xC0, 0x80) << "variant 10 in data4[0]";
    seen.insert(std::to_array(uuid));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kCount));
}

TEST_F(SystemTest, AForkedChildNeverRepeatsItsParentsUuids) {
  uint8_t warm[16];
  ASSERT_EQ(kernel_->hqUuidCreate(warm), HQ_OK);  // the parent now holds a drawn block
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The child starts with a copy of the parent's memory, including the block already drawn. If it
  // went on using that block, its next UUID would equal the parent's next one.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint8_t uuid[16];
    kernel_->hqUuidCreate(uuid);
    // Leaves the child at once, without running the rest of the test or the exit handlers
    // inherited from the parent.
    _exit(write(pipeFds[1], uuid, sizeof uuid) == sizeof uuid ? 0 : 1);
  }
  uint8_t mine[16], theirs[16];
  ASSERT_EQ(kernel_->hqUuidCreate(mine), HQ_OK);
  ASSERT_EQ(read(pipeFds[0], theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  int status = 0;
  waitpid(child, &status, 0);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_NE(std::memcmp(mine, theirs, sizeof mine), 0);
}

TEST_F(SystemTest, ClockGivesWallTimeAndAnAdjustmentThatKeepsDifferencesMonotonic) {
  ClockRec a{}, b{};
  ASSERT_EQ(kernel_->hqSysQuery(HQ_SYSQ_CLOCK, &a, 0x10800000), HQ_OK);
  ASSERT_EQ(kernel_->hqSysQuery(HQ_SYSQ_CLOCK, &b, 0x10800000), HQ_OK);
  EXPECT_GT(a.first, 1.5e9);  // seconds since 1970, not since boot
  // Wall time may be set back between the two queries, so only the first value minus the
  // adjustment is required not to decrease.
  EXPECT_GE(b.first - b.second, a.first - a.second);
}

TEST_F(SystemTest, TrapQueryWritesZeroAndUnknownSelectorsFail) {
  // Starts with all bits set, so that a zero found afterwards must have been written by the query.
  uint32_t cell = 0xFFFFFFFF;
  EXPECT_EQ(kernel_->hqSysQuery(HQ_SYSQ_TRAP, &cell, 0x10000000), HQ_OK);
  EXPECT_EQ(cell, 0u);
  EXPECT_EQ(kernel_->hqSysQuery(17, &cell, 0), HQ_E_SYSQ_UNKNOWN);
}

TEST_F(SystemTest, FormatGoesThroughTheKernelFormatter) {
  char16_t buf[32];
  uint64_t len = 0;
  auto format = [&](const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Status status = kernel_->hqFormatV(nullptr, fmt, 0, buf, 32, &len, 0, args);
    va_end(args);
    return status;
  };
  ASSERT_EQ(format(u"%8.8x|%hs", 0xBEEFu, "ab"), HQ_OK);
  EXPECT_EQ(std::u16string(buf, len), u"0000beef|ab");
}

}  // namespace
}  // namespace hq::test

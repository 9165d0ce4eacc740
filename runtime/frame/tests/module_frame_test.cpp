/*
 * Checks the exports of the module frame: the hand-over calls hqextent and hqextver, and hqvercn1,
 * which fills a version record. The first tests watch hqKernel change with each hand-over. The
 * others fill records and check their size, their fixed texts, that the build values agree with
 * one another, and that the hot-fix text can be changed in place.
 */
#include "runtime/frame/module_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/frame/tests/recording_kernel.h"

namespace hq {
namespace {

TEST(ModuleFrame, VersionIsSevenOneWhateverTable) {
  testing::RecordingKernel kernel;
  // The null table comes first to show that the versions are reported without calling into the
  // table, and that null is stored like any other value.
  HostKernel* const tables[] = {nullptr, &kernel};
  for (HostKernel* table : tables) {
    uint64_t version = 0, release = 0;
    EXPECT_EQ(hqextver(table, &version, &release), HQ_OK);
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(release, 1u);
    EXPECT_EQ(hqKernel, table);
  }
}

TEST(ModuleFrame, EveryHandOverReplacesTheTable) {
  testing::RecordingKernel first, second;
  uint64_t version = 0, release = 0;
  EXPECT_EQ(hqextent(&first), HQ_OK);
  EXPECT_EQ(hqKernel, &first);
  EXPECT_EQ(hqextent(&second), HQ_OK);
  EXPECT_EQ(hqKernel, &second);
  EXPECT_EQ(hqextver(&first, &version, &release), HQ_OK);
  EXPECT_EQ(hqKernel, &first);
  EXPECT_EQ(hqextent(nullptr), HQ_OK);
  EXPECT_EQ(hqKernel, nullptr);
}

// The record is copied into a buffer with guard bytes on both sides: exactly 208 bytes change.
TEST(VersionRecord, CopiesExactly208BytesWithNullTail) {
  constexpr size_t kGuard = 32;
  // The record starts 32 bytes in, a multiple of 8, so the alignment of the whole buffer also
  // holds for the record.
  alignas(8) unsigned char buf[kGuard + sizeof(VersionRecord) + kGuard];
  std::memset(buf, 0xA5, sizeof buf);
  VersionRecord* out = reinterpret_cast<VersionRecord*>(buf + kGuard);
  ASSERT_EQ(hqvercn1(out), HQ_OK);
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buf[i], 0xA5) << "byte before the record at " << i;
    EXPECT_EQ(buf[kGuard + 208 + i], 0xA5) << "byte after the record at " << i;
  }
  // Slots are 8 bytes wide: slot 17 starts at byte 136 and slot 25 ends at byte 208, the end of
  // the record. The 0xA5 fill means a zero here was really written.
  for (size_t slot = 17; slot <= 25; ++slot) {
    uint64_t word = 0xFF;
    std::memcpy(&word, buf + kGuard + slot * 8, 8);
    EXPECT_EQ(word, 0u) << "slot " << slot;
  }
}

void expectLength(const char* text, size_t length, const char* what) {
  // A failed ASSERT leaves this helper but not the test that called it, so the checks after the
  // call still run.
  ASSERT_NE(text, nullptr) << what;
  EXPECT_EQ(std::strlen(text), length) << what << ": \"" << text << "\"";
}

TEST(VersionRecord, FixedTextsAndBuildValues) {
  VersionRecord r;
  ASSERT_EQ(hqvercn1(&r), HQ_OK);
  const char* const empties[] = {r.empty2, r.empty8, r.empty11};
  for (const char* e : empties) {
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
  }
  EXPECT_STREQ(r.versionWord, "version");
  EXPECT_STREQ(r.separator, "::");
  // The key has 26 characters and 39 blanks follow, 65 in all; the image description has 25 and
  // 40, the same total.
  EXPECT_EQ(std::string(r.hotfixKey), "Zel_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
  EXPECT_EQ(std::string(r.imageDescription), "VERCON_IMAGE_DESCRIPTION=" + std::string(40, ' '));
  expectLength(r.release, 18, "release");
  expectLength(r.family, 5, "family");
  EXPECT_STREQ(r.family6, r.family);
  expectLength(r.token5, 8, "token 5");
  expectLength(r.token7, 19, "token 7");
  expectLength(r.token13, 24, "token 13");
  expectLength(r.platformTag, 5, "platform tag");
  EXPECT_NE(std::strchr(r.buildArea, ':'), nullptr) << r.buildArea;

  ASSERT_NE(r.buildDate, nullptr);
  char weekday[4], month[4], zone[16];
  int day = 0, hour = 0, minute = 0, second = 0, year = 0, end = 0;
  // sscanf does not count %n, so the eight fields give 8. The index it stores must then be the end
  // of the text, which rules out anything trailing after the year.
  ASSERT_EQ(std::sscanf(r.buildDate, "%3s %3s %2d %2d:%2d:%2d %15s %4d%n", weekday, month, &day,
                        &hour, &minute, &second, zone, &year, &end),
            8)
      << r.buildDate;
  EXPECT_EQ(r.buildDate[end], '\0') << r.buildDate;
  // Slot 3 and slot 16 describe one moment (the text in local time, so compare what no time
  // zone changes: the seconds), and the release ends with that day's date.
  EXPECT_EQ(static_cast<uint64_t>(second), r.buildTime % 60);
  std::time_t t = static_cast<std::time_t>(r.buildTime);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char date[9];
  std::strftime(date, sizeof date, "%Y%m%d", &utc);
  // The release has 18 characters, so cutting off the first 10 leaves the eight of a year, month
  // and day, here taken in UTC.
  EXPECT_EQ(std::string(r.release).substr(10), date);
}

// The hot-fix key lives in writable memory so that a stamp can be put after the key in place.
TEST(VersionRecord, HotfixAreaIsWritable) {
  VersionRecord r;
  ASSERT_EQ(hqvercn1(&r), HQ_OK);
  char* area = const_cast<char*>(r.hotfixKey);
  // Index 26 is the first blank after the 26-character key. The record points into the area
  // instead of holding the text, so a record filled later shows the digit too, and the old
  // character must be put back for other tests.
  char saved = area[26];
  area[26] = '7';
  VersionRecord again;
  ASSERT_EQ(hqvercn1(&again), HQ_OK);
  EXPECT_EQ(again.hotfixKey[26], '7');
  area[26] = saved;
}

}  // namespace
}  // namespace hq

/*
 * Checks the access table parser and its lookups: which lines are accepted, which line is reported
 * as bad, how exactly a grant must match, and that refused text leaves no entries behind. The
 * format cases are rows of a table run by one test; the others parse a text of their own.
 */
#include "platform/rux/access_table.h"

#include <gtest/gtest.h>

#include "hq/rux_data.h"

namespace hq::rux {
namespace {

struct Case {
  const char* text;
  uint32_t badLine;  // 0: the text is valid
};

// Lines count from 1 and comments count too, so in "# fine\nroot\n" the bad line is 2. Keywords
// are case-sensitive. In the last row 0xC3 opens a two-byte sequence that 0x28 cannot continue.
const Case kCases[] = {
    {"", 0},
    {"# only a comment\n\n   \n", 0},
    {"admin root\n", 0},
    {"admin\troot\r\n", 0},
    {"grant read-metadata alice KvtOBJ:ServerComponent/A1\n", 0},
    {"  grant administer bob KvtOBJ:ServerComponent/B2", 0},
    {"admin\n", 1},
    {"admin root extra\n", 1},
    {"# fine\nroot\n", 2},
    {"grant everything alice X\n", 1},
    {"grant read-metadata alice\n", 1},
    {"grant read-metadata alice X Y\n", 1},
    {"Admin root\n", 1},
    {"admin ro\xC3\x28t\n", 1},  // not UTF-8
};

TEST(AccessTable, AcceptsTheFormatAndNamesTheFirstBadLine) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    AccessTable table;
    // No row expects 99, so a parser that leaves badLine unset fails the comparison.
    uint32_t badLine = 99;
    Status status = parseAccessTable(c.text, &table, &badLine);
    if (c.badLine == 0) {
      EXPECT_EQ(status, HQ_OK);
    } else {
      EXPECT_EQ(status, HQ_E_RUX_ACCESS_FILE_INVALID);
      EXPECT_EQ(badLine, c.badLine);
    }
  }
}

TEST(AccessTable, GrantsAreExactPerPermissionUserAndReference) {
  AccessTable table;
  uint32_t badLine = 0;
  ASSERT_EQ(parseAccessTable("admin root\n"
                             "grant read-metadata alice KvtOBJ:ServerComponent/A1\n",
                             &table, &badLine),
            HQ_OK);
  EXPECT_TRUE(table.isAdministrator("root"));
  EXPECT_FALSE(table.isAdministrator("alice"));
  EXPECT_TRUE(table.isGranted(RUX_PERM_READ_METADATA, "alice", "KvtOBJ:ServerComponent/A1"));
  EXPECT_FALSE(table.isGranted(RUX_PERM_ADMINISTER, "alice", "KvtOBJ:ServerComponent/A1"));
  EXPECT_FALSE(table.isGranted(RUX_PERM_READ_METADATA, "bob", "KvtOBJ:ServerComponent/A1"));
  // The reference here is only a prefix of the granted one, which must not be enough.
  EXPECT_FALSE(table.isGranted(RUX_PERM_READ_METADATA, "alice", "KvtOBJ:ServerComponent/A"));
  // An administrator holds no permission the file does not grant.
  EXPECT_FALSE(table.isGranted(RUX_PERM_ADMINISTER, "root", "KvtOBJ:ServerComponent/A1"));
}

// The first line is valid alone, so root would be an administrator if entries were kept up to the
// error.
TEST(AccessTable, ABadLineThrowsAwayWhatCameBefore) {
  AccessTable table;
  uint32_t badLine = 0;
  EXPECT_NE(parseAccessTable("admin root\nbogus\n", &table, &badLine), HQ_OK);
  EXPECT_FALSE(table.isAdministrator("root"));
}

TEST(AccessTable, RefusesAFileLargerThanTheLimit) {
  AccessTable table;
  uint32_t badLine = 0;
  // Blank lines are valid, so only the size, one byte over the limit, can cause the refusal.
  std::string text(kAccessFileMaxBytes + 1, '\n');
  EXPECT_EQ(parseAccessTable(text, &table, &badLine), HQ_E_RUX_ACCESS_FILE_INVALID);
}

}  // namespace
}  // namespace hq::rux

/*
 * Feeds small LDIF texts through the real file stream into shtcLdifReadRecords and checks the
 * groups, messages, status and memory that result. Most rules are rows of one table run by
 * check(), which compares the described groups and the warning ids and then frees the set to prove
 * that nothing is left in the pool. Separate tests cover password masking in the trace listing,
 * line numbering, and running out of memory at successive allocations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hatcher/config/ldif/ldif_load.h"
#include "hatcher/config/ldif/tests/ldif_test_support.h"
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

using testing::CountingPool;
using testing::RecordingLogger;

// groups uses the form of describe(), "kind|name|option=value,...", so "18|s1|zelPort=1" is a
// group with id 18, name s1 and one option.
struct ReaderCase {
  const char* name;
  std::string text;
  std::vector<std::string> groups;
  std::vector<uint32_t> warnings;  // WARN and ERROR message ids, in order
  Status status = 0;
};

const std::string kServer = "dn: s1\nobjectClass: zelServer\n";

class LdifReader : public testing::KernelFixture {
 protected:
  // Reads text, checks that every block is freed again, and returns the groups' description.
  void check(const ReaderCase& c) {
    // Names the row in a failure message, since all rows share these checks.
    SCOPED_TRACE(c.name);
    // A fresh pool for each row, so live() counts only what this row left behind.
    CountingPool pool;
    RecordingLogger logger(LOG_TRACE, testing::idAndText);
    LdifDefinitions defs;
    // Not an ASSERT: after a failed read defs may still hold earlier groups, and the free and the
    // leak check below must run.
    EXPECT_EQ(testing::readLdif(c.text, &pool, &logger, &defs), c.status);
    EXPECT_EQ(testing::describe(defs), c.groups);
    // Ids of every component count here, so the option parser's complaint appears before the
    // reader's own 00A.
    std::vector<uint32_t> warnings;
    for (auto [id, level] : testing::loggedIds(logger))
      if (level >= LOG_WARN) warnings.push_back(id);
    EXPECT_EQ(warnings, c.warnings);
    hqTypedOptionSetFree(&pool, defs.set);
    EXPECT_EQ(pool.live(), 0u);
  }
};

TEST_F(LdifReader, ReadsRecordsByTheFileRules) {
  // A continuation line loses only its first blank, so "  --a" adds " --a". The base64 description
  // holds the bytes c3 a9 at its end; they become the single unit U+00E9, which narrow() prints as
  // one '?', where undecoded bytes would print two. After five lines without a colon the record is
  // closed, and zelPort then opens a record of its own that has no kind, hence 00F. When the
  // reading ends with an error, groups completed before it stay in the set and the unfinished one
  // is missing.
  const std::vector<ReaderCase> cases = {
      {"value folded over three lines", kServer + "zelCommand: /bin/srv\n  --a\n  --b\n",
       {"18|s1|zelCommand=/bin/srv --a --b"}, {}},
      {"comment between continuation lines", kServer + "zelCommand: /bin/srv\n# note\n  --a\n",
       {"18|s1|zelCommand=/bin/srv --a"}, {}},
      {"records separated by one blank line, last without one",
       kServer + "zelPort: 1\n\ndn: h\nobjectClass: zelHatcher2\nzelHatcherCn: h",
       {"18|s1|zelPort=1", "11|h|zelHatcherCn=h"}, {}},
      {"record without dn is kept nameless", "objectClass: zelLogin\nzelLoginName: u\n",
       {"60||zelLoginName=u"}, {}},
      {"repeated attributes are separate options, names in the table's spelling",
       kServer + "ZELLOGICALNAME: WS\nzellogicalname: PS\n",
       {"18|s1|zelLogicalName=WS,zelLogicalName=PS"}, {}},
      {"zelVerbose may stand without value", "objectClass: zelHatcher\nzelVerbose:\n",
       {"11||zelVerbose"}, {}},
      {"base64 value decoded, UTF-8 text kept as text",
       kServer + "zelUserPassword:: c3ZjLXNlY3JldA==\ndescription:: Y2Fmw6k=\n",
       {"18|s1|zelUserPassword=svc-secret,description=caf?"}, {}},
      {"trailing blanks removed, blanks after the colon skipped", kServer + "zelPort:    8591   \n",
       {"18|s1|zelPort=8591"}, {}},
      {"crlf and bom", "\xef\xbb\xbf" "dn: s1\r\nobjectClass: zelServer\r\nzelPort: 7\r\n",
       {"18|s1|zelPort=7"}, {}},
      {"5,000-character value", kServer + "zelCommand: " + std::string(5000, 'x') + "\n",
       {"18|s1|zelCommand=" + std::string(5000, 'x')}, {}},
      {"empty operator password makes the record bad", "dn: h\nobjectClass: zelHatcher\nzelOperatorPassword:\n",
       {}, {SHTC_MSG_LDAP_200, SHTC_MSG_LDIF_00A, SHTC_MSG_LDIF_010}},
      {"objectClass top is outside the dictionary", "dn: s\nobjectClass: top\nobjectClass: zelServer\n",
       {}, {HQ_E_OPT_BAD_DICTIONARY_WORD, SHTC_MSG_LDIF_00A, SHTC_MSG_LDIF_010}},
      {"attribute outside the table", kServer + "cn: x\n", {},
       {HQ_E_OPT_UNKNOWN_KEYWORD, SHTC_MSG_LDIF_00A, SHTC_MSG_LDIF_010}},
      {"two kinds", "dn: s\nobjectClass: zelHatcher\nobjectClass: zelServer\n", {},
       {SHTC_MSG_LDIF_00D, SHTC_MSG_LDIF_010}},
      {"two kinds before any dn", "objectClass: zelHatcher\nzelInterface: zelServer\ndn: s\n", {},
       {SHTC_MSG_LDIF_00E, SHTC_MSG_LDIF_010}},
      {"the same kind twice is fine", "dn: s\nobjectClass: zelServer\nzelInterface: zelServer2\n",
       {"18|s|"}, {}},
      {"two dn lines", "dn: a\ndn: b\nobjectClass: zelServer\n", {}, {SHTC_MSG_LDIF_00C, SHTC_MSG_LDIF_010}},
      {"no kind", "dn: a\nzelPort: 1\n\n" + kServer, {"18|s1|"}, {SHTC_MSG_LDIF_00F}},
      {"lines without colon are skipped", kServer + "junk\nzelPort: 1\n", {"18|s1|zelPort=1"},
       {SHTC_MSG_LDIF_002}},
      {"the fifth colon-less line in a row ends the record",
       kServer + "a\nb\nc\nd\ne\nzelPort: 1\n",
       {"18|s1|"},
       {SHTC_MSG_LDIF_002, SHTC_MSG_LDIF_002, SHTC_MSG_LDIF_002, SHTC_MSG_LDIF_002, SHTC_MSG_LDIF_002,
        SHTC_MSG_LDIF_00F}},
      {"two blank lines end the file; records after them are lost loudly",
       kServer + "\n\n" + "dn: s2\nobjectClass: zelServer\n", {"18|s1|"}, {SHTC_MSG_LDIF_00B}},
      {"two blank lines at the very end are quiet", kServer + "\n\n\n# end\n", {"18|s1|"}, {}},
      {"a leading blank line is no record", "\n" + kServer, {"18|s1|"}, {}},
      {"bad base64 ends the reading", kServer + "\ndn: s2\nobjectClass: zelServer\nzelUserPassword:: abc\n",
       {"18|s1|"}, {HQ_E_CONFIG_BASE64}, HQ_E_CONFIG_BASE64},
      {"a file that is not UTF-8 ends the reading", kServer + "\ndn: caf\xe9\n", {"18|s1|"},
       {HQ_E_FILE_ENCODING}, HQ_E_FILE_ENCODING},
  };
  for (const ReaderCase& c : cases) check(c);
}

// The TRACE listing shows every line with its number, but never a password value.
TEST_F(LdifReader, ListsLinesAtTraceWithPasswordsMasked) {
  CountingPool pool;
  RecordingLogger logger(LOG_TRACE, testing::idAndText);
  LdifDefinitions defs;
  // Passwords in each shape a line can give them: base64, plain with a continuation after a
  // comment, a blank before the colon, and no value.
  const std::string text =
      "dn: l\n"
      "objectClass: zelLogin\n"
      "zelUserPassword:: c3ZjLXNlY3JldA==\n"
      "zelOperatorPassword: first-part\n"
      "# a comment\n"
      "  second-part\n"
      "zelUserPassword :oops\n"
      "zelOperatorPassword:\n";
  // The status is left alone, as only the log matters to this test.
  testing::readLdif(text, &pool, &logger, &defs);
  std::vector<std::u16string> listing;
  for (const auto& record : logger.records)
    if (record.level == LOG_TRACE) listing.push_back(record.text);
  const std::vector<std::u16string> expected = {
      u"     1: dn: l",
      u"     2: objectClass: zelLogin",
      u"     3: zelUserPassword: ********",
      u"     4: zelOperatorPassword: ********",
      u"     5: # a comment",
      u"     6:  ********",
      u"     7: zelUserPassword : ********",
      u"     8: zelOperatorPassword:",
  };
  EXPECT_EQ(listing, expected);
  // Looks at records of every level, because a warning that quotes a bad line could reveal a value
  // as well. "secret" would come from the decoded base64, "part" from either half of the folded
  // value.
  for (const auto& record : logger.records) {
    EXPECT_EQ(record.text.find(u"secret"), std::u16string::npos);
    EXPECT_EQ(record.text.find(u"part"), std::u16string::npos);
    EXPECT_EQ(record.text.find(u"oops"), std::u16string::npos);
  }
  hqTypedOptionSetFree(&pool, defs.set);
}

// Every line is counted once: the numbers in messages are the file's line numbers.
TEST_F(LdifReader, CountsLinesAndNamesTheFirstLineOfABadRecord) {
  CountingPool pool;
  RecordingLogger logger(LOG_WARN, testing::idAndText);
  LdifDefinitions defs;
  testing::readLdif(kServer + "zelCommand: a\n  b\n\n# c\ndn: x\nobjectClass: nothing\n", &pool,
                    &logger, &defs);
  EXPECT_EQ(defs.lineCount, 8u);
  ASSERT_FALSE(logger.records.empty());
  // The last message is the drop itself, since the reason for it is logged earlier.
  EXPECT_EQ(logger.records.back().text,
            u"0x80bfc010 The record beginning on line 7 is not valid; it is dropped.");
  hqTypedOptionSetFree(&pool, defs.set);
}

// Out of memory at any point ends the reading with HQ_E_NOMEM and leaks nothing.
TEST_F(LdifReader, AnyAllocationFailureEndsCleanly) {
  const std::string text = kServer + "zelPort: 1\nzelCommand: a\n\ndn: h\nobjectClass: zelHatcher\n";
  // Each round makes a later allocation fail, until n exceeds what the read needs and it succeeds.
  // The limit of 200 keeps the loop finite.
  for (uint64_t n = 1; n < 200; ++n) {
    CountingPool pool;
    RecordingLogger logger(LOG_OFF);
    LdifDefinitions defs;
    pool.failAllocation(n);
    Status status = testing::readLdif(text, &pool, &logger, &defs);
    // Groups finished before the failure belong to the caller even then, so they are freed before
    // the pool is counted.
    hqTypedOptionSetFree(&pool, defs.set);
    EXPECT_EQ(pool.live(), 0u) << n;
    // Comes after the leak check so that the successful round is checked too.
    if (status == 0) break;
    EXPECT_EQ(status, HQ_E_NOMEM) << n;
  }
}

}  // namespace
}  // namespace hq

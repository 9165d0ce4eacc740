// The option list: replacing, quoting, joining, listing and parsing, with lineLength checked
// against the text join writes after every step.
#include <string>
#include <vector>

#include "hatcher/config/option_list.h"
#include "hatcher/config/tests/config_fixture.h"
#include "hq/text.h"

namespace hq::testing {
namespace {

// Value lines render as "value=<text>" from (length, length, text).
std::u16string renderValue(uint32_t, va_list args) {
  // The first length is read only to move past it; each va_arg must follow the order and type of
  // the passed arguments, or the text pointer after them would be read from the wrong place.
  va_arg(args, int);
  int length = va_arg(args, int);
  const char16_t* text = va_arg(args, const char16_t*);
  return u"value=" + std::u16string(text, length);
}

// Every list a test makes is remembered here and destroyed in TearDown, before the pool is checked
// for leftover blocks. Tests change a list through set, read it back through join, and compare its
// running lineLength with the joined text. The texts and export records a test gets from the list
// come from the same pool, so they have to be freed before the test ends.
class OptionListTest : public ConfigFixture {
 protected:
  void TearDown() override {
    for (OptionList* list : lists_) shtcOptionListDestroy(list);
    EXPECT_EQ(statePool.live(), 0u);
    ConfigFixture::TearDown();
  }
  // Capacity 0 asks for the default. A null result is reported but not remembered, so TearDown
  // destroys only lists that exist.
  OptionList* make(uint32_t flags = 0, int32_t capacity = 0) {
    OptionList* list = shtcOptionListCreate(&config, flags, capacity);
    EXPECT_NE(list, nullptr);
    if (list) lists_.push_back(list);
    return list;
  }
  // A null value makes an entry without a value. The description, which the listing shows in
  // parentheses, is left out here; a test that needs one calls shtcOptionSet itself.
  static Status set(OptionList* list, std::u16string_view name, const char16_t* value = nullptr,
                    uint32_t flags = 0) {
    return shtcOptionSet(list, name.data(), uint32_t(name.size()), nullptr, 0, flags, value,
                         value ? textLength(value) : 0);
  }
  // The joined text belongs to the caller, so it is copied by its length and then given back to
  // statePool.
  std::u16string join(OptionList* list, uint32_t flags = 0) {
    char16_t* text = nullptr;
    uint64_t length = 0;
    EXPECT_EQ(shtcOptionJoin(list, nullptr, flags, &text, &length), HQ_OK);
    std::u16string out(text, length);
    statePool.hqPoolFree(text);
    return out;
  }
  // What join writes besides names, values and quotes: a blank before every entry but the first
  // and a separator before every value.
  void expectLineLengthMatchesJoin(OptionList* list) {
    // An empty list is handled apart, because count - 1 would turn into a huge unsigned number.
    // For A, B "x y" and C 1 there are 2 blanks and 2 separators; with a lineLength of 9 that
    // gives the 13 units of the plain join.
    uint64_t separators = list->count ? list->count - 1 : 0;
    for (int32_t i = 0; i < list->count; ++i) separators += list->entries[i].value ? 1 : 0;
    // The sum holds for a join without flags only: slash prefixes and doubled quotes add units
    // that lineLength does not count.
    EXPECT_EQ(join(list).size(), list->lineLength + separators);
  }

 private:
  std::vector<OptionList*> lists_;
};

TEST_F(OptionListTest, SameNameInOtherCaseReplacesKeepingTheFirstSpelling) {
  OptionList* list = make();
  ASSERT_EQ(set(list, u"LogFile", u"abc"), HQ_OK);
  ASSERT_EQ(set(list, u"LOGFILE", u"de"), HQ_OK);
  ASSERT_EQ(list->count, 1);
  EXPECT_EQ(std::u16string(list->entries[0].name, list->entries[0].nameLength), u"LogFile");
  EXPECT_EQ(join(list), u"LogFile de");
  // 7 for the kept name plus 2 for the new value; if the 3 units of the replaced value had stayed
  // in the sum, it would be 12.
  EXPECT_EQ(list->lineLength, 9u);
}

// The value and flags go into set; quoted and lineLength are what the entry and list must show
// afterwards, the length written as name plus value plus two quotes.
struct QuoteStep {
  const char16_t* value;
  uint32_t flags;
  uint8_t quoted;
  uint64_t lineLength;
};

// One entry "a" set again and again: quotes come with a blank or SHTC_OPT_QUOTE and go without.
TEST_F(OptionListTest, QuotesFollowTheLatestValue) {
  OptionList* list = make();
  const QuoteStep steps[] = {
      {u"x y", 0, 1, 1 + 3 + 2},
      {u"z", 0, 0, 1 + 1},
      {u"z", SHTC_OPT_QUOTE, 1, 1 + 1 + 2},
      {u"p q", 0, 1, 1 + 3 + 2},
      {u"pq", SHTC_OPT_QUOTE, 1, 1 + 2 + 2},
      {nullptr, SHTC_OPT_QUOTE, 0, 1},  // no value: nothing to quote, the old value is gone
      {u"r s", 0, 1, 1 + 3 + 2},
  };
  // All steps work on the same entry, so each one also proves that the previous value and its
  // quotes were taken off: going from "x y" to "z" has to drop the length from 6 to 2. The order
  // of the table therefore matters.
  for (const QuoteStep& step : steps) {
    ASSERT_EQ(set(list, u"a", step.value, step.flags), HQ_OK);
    EXPECT_EQ(list->entries[0].quoted, step.quoted);
    EXPECT_EQ(list->lineLength, step.lineLength);
    expectLineLengthMatchesJoin(list);
  }
}

TEST_F(OptionListTest, NoMergeKeepsDuplicatesAndIgnoresRemove) {
  OptionList* list = make(SHTC_OPTLIST_NO_MERGE);
  set(list, u"D", u"1");
  set(list, u"d", u"2");
  // The call succeeds although nothing is removed, so its status does not tell whether an entry
  // left the list.
  ASSERT_EQ(shtcOptionRemove(list, u"D", 1), HQ_OK);
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(join(list), u"D 1 d 2");
  expectLineLengthMatchesJoin(list);
}

TEST_F(OptionListTest, SixteenthSetGrowsTheDefaultCapacityByFive) {
  OptionList* list = make();
  EXPECT_EQ(list->capacity, 15);
  std::vector<std::u16string> names;
  // Sixteen different names, oa to op, so that no set replaces an earlier entry and the last one
  // needs a slot beyond the 15.
  for (int i = 0; i < 16; ++i) names.push_back(u"o" + std::u16string(1, char16_t(u'a' + i)));
  for (const std::u16string& name : names) ASSERT_EQ(set(list, name, u"v"), HQ_OK);
  EXPECT_EQ(list->capacity, 20);
  // Growing must carry the fifteen earlier entries over in their order, names included.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(std::u16string(list->entries[i].name, list->entries[i].nameLength), names[i]);
  expectLineLengthMatchesJoin(list);
}

TEST_F(OptionListTest, RemoveOfTheMiddleKeepsOrderAndTakesItsShare) {
  OptionList* list = make();
  set(list, u"a", u"1");
  set(list, u"bb", u"x y");
  set(list, u"c");
  uint64_t before = list->lineLength;
  ASSERT_EQ(shtcOptionRemove(list, u"BB", 2), HQ_OK);
  // The removed entry's share is 2 for the name, 3 for the value and 2 for its quotes. The sum
  // falls from 10 to 3, and the blank and separator of the remaining two entries make up the 5
  // units of "a 1 c".
  EXPECT_EQ(list->lineLength, before - (2 + 3 + 2));
  EXPECT_EQ(join(list), u"a 1 c");
  expectLineLengthMatchesJoin(list);
  // Removing a name that is not there counts as success and changes nothing.
  EXPECT_EQ(shtcOptionRemove(list, u"zz", 2), HQ_OK);
  EXPECT_EQ(list->count, 2);
}

struct JoinCase {
  uint32_t flags;
  const char16_t* text;
};

TEST_F(OptionListTest, JoinFlagsShapeTheText) {
  OptionList* list = make();
  set(list, u"A");
  set(list, u"B", u"x y");
  set(list, u"C", u"1");
  // Only B is quoted, so the quote flags never touch the 1 of C. Doubled quotes put double quotes
  // inside single ones, with or without the single-quote flag, and the equals sign takes the place
  // of the blank before a value.
  const JoinCase cases[] = {
      {0, u"A B \"x y\" C 1"},
      {SHTC_JOIN_SLASH_PREFIX, u"/A /B \"x y\" /C 1"},  // 16 units
      {SHTC_JOIN_EQUALS, u"A B=\"x y\" C=1"},
      {SHTC_JOIN_SINGLE_QUOTES, u"A B 'x y' C 1"},
      {SHTC_JOIN_DOUBLED_QUOTES | SHTC_JOIN_SINGLE_QUOTES, u"A B '\"x y\"' C 1"},
      {SHTC_JOIN_SLASH_PREFIX | SHTC_JOIN_EQUALS | SHTC_JOIN_DOUBLED_QUOTES, u"/A /B='\"x y\"' /C=1"},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(join(list, c.flags), c.text) << std::hex << c.flags;
  // 13 units without flags plus one slash for each of the three entries.
  EXPECT_EQ(join(list, SHTC_JOIN_SLASH_PREFIX).size(), 16u);
}

TEST_F(OptionListTest, FirstEntryLeftOutStillLeavesTheBlank) {
  OptionList* list = make();
  set(list, u"hidden", u"1", SHTC_OPT_NOT_JOINED);
  set(list, u"shown", u"2");
  // The blank goes by the position in the list, not by what has been written so far: the second
  // entry gets one even though the first wrote nothing.
  EXPECT_EQ(join(list), u" shown 2");
  EXPECT_EQ(join(make()), u"");
}

TEST_F(OptionListTest, SecretIsMaskedInTheListingButNotInTheJoin) {
  RecordingLogger listing(LOG_ALL, renderValue);
  OptionList* list = make();
  set(list, u"pw", u"hunter2", SHTC_OPT_SECRET);
  shtcOptionSet(list, u"user", 4, u"Client requirement", 0, 0, u"bob", 3);
  ASSERT_EQ(shtcOptionLog(list, &listing, LOG_DEBUG, HQ_MSG_OPTSET_OPTION, HQ_MSG_OPTSET_VALUE), HQ_OK);
  // Each of the two entries writes an option line and a value line.
  ASSERT_EQ(listing.records.size(), 4u);
  EXPECT_EQ(listing.records[0].text, u"  option 2 pw");
  // The mask has eight characters for a value of seven, so it does not show the length.
  EXPECT_EQ(listing.records[1].text, u"value=********");
  EXPECT_EQ(listing.records[2].text, u"  option 4 user (Client requirement)");
  EXPECT_EQ(listing.records[3].text, u"value=bob");
  EXPECT_EQ(join(list), u"pw hunter2 user bob");
}

TEST_F(OptionListTest, ListingBelowTheLevelWritesNothingAndUnknownMessageFails) {
  RecordingLogger listing(LOG_ERROR, renderValue);
  OptionList* list = make();
  set(list, u"a", u"1");
  EXPECT_EQ(shtcOptionLog(list, &listing, LOG_DEBUG, HQ_MSG_OPTSET_OPTION, HQ_MSG_OPTSET_VALUE), HQ_OK);
  EXPECT_TRUE(listing.records.empty());
  // The message id is checked even when the level lets nothing be written, so a wrong id does not
  // go unnoticed on a quiet logger.
  EXPECT_NE(shtcOptionLog(list, &listing, LOG_DEBUG, 0x80bfcfff, HQ_MSG_OPTSET_VALUE), HQ_OK);
}

struct ParseCase {
  const char16_t* text;
  std::vector<std::pair<std::u16string, std::u16string>> entries;  // value "-" means none
};

TEST_F(OptionListTest, ParseSplitsAtIntroducersThatStartAWord) {
  // An introducer counts only at the start of a word, so the slash and hyphen in logs/x-1.log stay
  // in the value. The name runs to the first blank and the rest up to the next introducer is the
  // value, without trailing blanks. Text before the first introducer is dropped, and an introducer
  // without a name gives no entry.
  const ParseCase cases[] = {
      {u"-a -b c d", {{u"a", u"-"}, {u"b", u"c d"}}},
      {u"/A /B x", {{u"A", u"-"}, {u"B", u"x"}}},
      {u"-logfile logs/x-1.log -v", {{u"logfile", u"logs/x-1.log"}, {u"v", u"-"}}},
      {u"-a   -b", {{u"a", u"-"}, {u"b", u"-"}}},
      {u"-- -", {}},
      {u"", {}},
      {u"plain -x 1", {{u"x", u"1"}}},
  };
  for (const ParseCase& c : cases) {
    OptionList* list = make();
    ASSERT_EQ(shtcOptionParse(list, c.text, textLength(c.text), nullptr, 0, 0), HQ_OK);
    // Stops the test on a wrong count, since the loop below indexes both arrays by the expected
    // size.
    ASSERT_EQ(size_t(list->count), c.entries.size()) << std::string(c.text, c.text + textLength(c.text));
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const OptionEntry& entry = list->entries[i];
      EXPECT_EQ(std::u16string(entry.name, entry.nameLength), c.entries[i].first);
      std::u16string value = entry.value ? std::u16string(entry.value, entry.valueLength) : u"-";
      EXPECT_EQ(value, c.entries[i].second);
    }
    expectLineLengthMatchesJoin(list);
  }
  OptionList* quoted = make();
  shtcOptionParse(quoted, u"-b c d", 6, nullptr, 0, 0);
  // The parsed value "c d" contains a blank, so it is quoted just as if it had come through set.
  EXPECT_EQ(quoted->entries[0].quoted, 1);
}

TEST_F(OptionListTest, UpperNamesAndExport) {
  OptionList* list = make(SHTC_OPTLIST_UPPER_NAMES);
  set(list, u"path", u"/bin");
  set(list, u"x");
  OptionExport* records = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(shtcOptionExport(list, nullptr, &records, &count), HQ_OK);
  ASSERT_EQ(count, 2u);
  // Upper-casing applies to names only; the value below keeps its case.
  EXPECT_EQ(std::u16string(records[0].name, records[0].nameLength), u"PATH");
  EXPECT_EQ(std::u16string(records[0].value, records[0].valueLength), u"/bin");
  EXPECT_EQ(records[1].value, nullptr);
  // This one free has to release all the export allocated, as TearDown expects an empty pool.
  statePool.hqPoolFree(records);
}

TEST_F(OptionListTest, NoMemoryLeavesTheListAsItWas) {
  OptionList* list = make();
  set(list, u"a", u"1");
  // Setting a new entry allocates at least twice. With n = 2 the first allocation succeeds before
  // the second fails, so the half-made entry must be given back and must not be counted.
  for (uint64_t n = 1; n <= 2; ++n) {
    statePool.failAllocation(n);
    EXPECT_EQ(set(list, u"b", u"2"), HQ_E_NOMEM);
    // Zero turns the failure off again; the join in the length check needs memory itself.
    statePool.failAllocation(0);
    EXPECT_EQ(list->count, 1);
    expectLineLengthMatchesJoin(list);
  }
  ASSERT_EQ(shtcOptionClear(list), HQ_OK);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(list->lineLength, 0u);
  // A cleared list stays usable; only its entries are gone.
  EXPECT_EQ(set(list, u"c", u"3"), HQ_OK);
}

}  // namespace
}  // namespace hq::testing

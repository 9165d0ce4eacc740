/*
 * Checks the built-in locale table and its lookups in both directions: first the shape of the
 * rows, then names to identifiers and indexes, then identifiers to names. The last test compares
 * the identifiers with Python's table of Windows locales, which comes in as an included list. Rows
 * that differ there are named in a map together with the answer Python gives, so a new difference
 * fails the test.
 */
#include "runtime/locale/locale_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace hq {
namespace {

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(LocaleTable, RowsHoldTheirIndexNamesAndEmptyTail) {
  for (uint32_t i = 0; i < kLocaleRowCount; ++i) {
    const LocaleRow& row = kLocaleRows[i];
    EXPECT_EQ(row.index, i);
    EXPECT_EQ(row.spare, 0u);
    EXPECT_EQ(row.nameLength, i < 137 ? 5u : 0u) << i;
    EXPECT_EQ(row.wideNameLength, row.nameLength);
    EXPECT_EQ(widen(std::string(row.name, row.nameLength)),
              std::u16string(row.wideName, row.wideNameLength));
    EXPECT_EQ(row.wideName[5], 0);
    // Building the string from the pointer alone stops at the first NUL, so equal sizes show that
    // the description ends where its length says.
    EXPECT_EQ(std::string(row.description).size(), row.descriptionLength);
    EXPECT_EQ(row.descriptionLength == 0, i >= 137) << i;
    if (i >= 137) {
      EXPECT_EQ(row.lcid, 0u);
    }
  }
  // Pins en_US to index 52, so a source row inserted or removed before it is noticed here.
  EXPECT_STREQ(kLocaleRows[52].description, "English_UnitedStates");
}

TEST(LocaleTable, NameToIdentifier) {
  struct Case {
    std::u16string name;
    Status status;
    uint32_t lcid;
    uint32_t index;
  };
  const Case cases[] = {
      {u"en_US", 0, 0x0409, 52},
      {u"iw_IL", 0, 0x040D, 70},  // alias of he_IL
      {u"IW_il", 0, 0x040D, 70},  // aliases are caseless
      {u"he_IL", 0, 0x040D, 70},
      {u"HE_IL", HQ_E_LOCALE_NAME_UNKNOWN, 0, 0},  // the table match is exact
      {u"sr_YU", 0, 0x0C1A, 100},
      {u"Sh_cS", 0, 0x081A, 104},
      {u"sh_YU", 0, 0x081A, 104},
      {u"sr_CS", 0, 0x0C1A, 100},
      {u"", 0, 0, 137},  // an empty name finds the first empty row
      {u"en_US ", HQ_E_LOCALE_NAME_UNKNOWN, 0, 0},
      {u"en_U", HQ_E_LOCALE_NAME_UNKNOWN, 0, 0},
      {u"xx_YY", HQ_E_LOCALE_NAME_UNKNOWN, 0, 0},
      {u"zh_XX", 0, 0x0804, 136},
      {u"pl_XX", 0, 0x8015, 135},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    // The marker values show that a failed lookup leaves its out value untouched.
    uint32_t lcid = 0xDEAD, index = 0xDEAD;
    EXPECT_EQ(hqLocaleLcidFromName(c.name.data(), c.name.size(), &lcid), c.status);
    EXPECT_EQ(hqLocaleIndexFromName(c.name.data(), c.name.size(), &index), c.status);
    EXPECT_EQ(lcid, c.status ? 0xDEAD : c.lcid);
    EXPECT_EQ(index, c.status ? 0xDEAD : c.index);
  }
}

TEST(LocaleTable, IdentifierToNameFirstRowWins) {
  struct Case {
    uint32_t lcid;
    Status status;
    std::u16string name;
  };
  // 0x0813 + 0x10000 has the low 16 bits of nl_BE's identifier but must not match, because all 32
  // bits are compared.
  const Case cases[] = {
      {0x0414, 0, u"nb_NO"}, {0x0C1A, 0, u"sr_ME"}, {0x0804, 0, u"zh_CN"}, {0, 0, u"kw_GB"},
      {0x0009, 0, u"en_BE"}, {0x0001, 0, u"ar_IN"}, {0x081A, 0, u"sh_ME"}, {0x8015, 0, u"pl_XX"},
      {0x0407, 0, u"de_DE"}, {0x0C0A, 0, u"es_ES"},
      {0x0813 + 0x10000, HQ_E_LOCALE_NOT_FOUND, u""}, {0x0007, HQ_E_LOCALE_NOT_FOUND, u""},
  };
  for (const Case& c : cases) {
    const char16_t* name = nullptr;
    uint64_t length = 99;
    EXPECT_EQ(hqLocaleNameFromLcid(c.lcid, &name, &length), c.status) << std::hex << c.lcid;
    if (c.status) continue;
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name, length), c.name);
  }
}

// Python's table of Windows locale identifiers (locale.windows_locale), dumped at build time.
struct WindowsLcid {
  uint32_t lcid;
  const char* name;
};
constexpr WindowsLcid kPythonLcids[] = {
#include "windows_lcids.inc"
};

// Rows whose identifier Python names differently, or not at all (null), and why.
const std::map<std::string, const char*> kExpectedDifferences = {
    // primary-language identifiers only, which Python's table leaves out
    {"ar_IN", nullptr}, {"ar_SD", nullptr}, {"en_BE", nullptr}, {"en_BW", nullptr},
    {"en_MT", nullptr}, {"el_CY", nullptr}, {"ru_UA", nullptr}, {"fa_IN", nullptr},
    // identifiers Python does not know: none for Cornish, a private one, English in Hong Kong
    {"kw_GB", nullptr}, {"pl_XX", nullptr}, {"en_HK", nullptr},
    // the table's own second names of a shared identifier
    {"no_NO", "nb_NO"}, {"zh_XX", "zh_CN"}, {"sr_RS", "sr_SP"},
    // Python's spellings
    {"en_JM", "en_JA"}, {"sr_ME", "sr_SP"}, {"sh_ME", "sr_SP"}, {"sh_RS", "sr_SP"},
    {"sh_BA", "sr_BA"}, {"es_UY", "es_UR"}, {"tl_PH", "fil_PH"},
    // Python names 0x4809 (English, Singapore) en_IN, like 0x4009
    {"en_SG", "en_IN"},
};

TEST(LocaleTable, AgreesWithPythonsWindowsLocaleTable) {
  std::map<uint32_t, std::string> python;
  // Should an identifier occur twice in the list, the later name replaces the earlier one.
  for (const WindowsLcid& w : kPythonLcids) python[w.lcid] = w.name;
  ASSERT_GT(python.size(), 100u);
  size_t agreed = 0;
  for (uint32_t i = 0; i < 137; ++i) {
    const LocaleRow& row = kLocaleRows[i];
    std::string name(row.name, row.nameLength);
    auto found = python.find(row.lcid);
    // Null stands for an identifier that Python lacks. EXPECT_STREQ takes two nulls as equal, so
    // the null entries of the map are checked like the others.
    const char* pythonName = found == python.end() ? nullptr : found->second.c_str();
    auto expected = kExpectedDifferences.find(name);
    if (expected == kExpectedDifferences.end()) {
      EXPECT_STREQ(pythonName, name.c_str()) << name;
      ++agreed;
    } else {
      EXPECT_STREQ(pythonName, expected->second) << name;
    }
  }
  // The map holds 22 rows, so 115 must agree. An entry for a name that is not in the table would
  // lower the expected number without lowering the count, and fail here.
  EXPECT_EQ(agreed, 137 - kExpectedDifferences.size());
}

}  // namespace
}  // namespace hq

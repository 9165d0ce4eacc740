// The application's options: the query as the metadata server receives it, and the reading of
// answers, well-formed or not.
#include <gtest/gtest.h>

#include <string>

#include "hatcher/config/metadata/metadata_query.h"

namespace hq {
namespace {

// Checks both ends of the application options: the query text built for a name, and the option
// string taken from an answer. The reading side is one parameterized test fed from a table, where
// each row gives an answer, whether it can be read, and the expected options. An answer that reads
// but holds no value is a success with an empty string, distinct from one that cannot be read.
TEST(AppOptionsQueryTest, TheSearchNamesTheApplicationInTheTemplate) {
  EXPECT_EQ(shtcAppOptionsQuery(u"Order Entry"),
            u"<XMLSelect search=\"*[@PropertyName='WorkspaceServerConfigOptions']"
            u"[AssociatedPropertySet/PropertySet/OwningObject/SoftwareComponent[@Name='Order Entry']]\"/>"
            u"<Templates><Property DefaultValue=\"\"/></Templates>");
  EXPECT_TRUE(shtcMetadataNameSafe(u"Order Entry"));
  for (std::u16string_view unsafe : {u"a'b", u"a\"b", u"a<b", u"a&b", u"a]b"})
    EXPECT_FALSE(shtcMetadataNameSafe(unsafe));
}

// One answer and its outcome; options is compared only when reads is true.
struct AnswerCase {
  const char* name;
  std::u16string answer;
  bool reads;
  std::u16string options;
};

class AppOptionsReadTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AppOptionsReadTest, TakesTheFirstDefaultValueWithAValue) {
  const AnswerCase& c = GetParam();
  // Starts non-empty so that a successful read without a value is seen to clear it.
  std::u16string options = u"left over";
  EXPECT_EQ(shtcAppOptionsRead(c.answer, &options), c.reads);
  if (c.reads) EXPECT_EQ(options, c.options);
}

// In EmptyValuesArePassedOver, P1 is empty, so P2 gives -b and P3 is ignored. The row names become
// test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, AppOptionsReadTest,
    ::testing::Values(
        AnswerCase{"Nothing", u"<Objects/>", true, u""},
        AnswerCase{"One", u"<Objects><Property Id=\"P1\" DefaultValue=\"-trace 2 -memsize 1G\"/></Objects>",
                   true, u"-trace 2 -memsize 1G"},
        AnswerCase{"EmptyValuesArePassedOver",
                   u"<Objects><Property Id=\"P1\" DefaultValue=\"\"/><Property Id=\"P2\" DefaultValue=\"-b\"/>"
                   u"<Property Id=\"P3\" DefaultValue=\"-c\"/></Objects>",
                   true, u"-b"},
        AnswerCase{"NameWithoutCase", u"<Objects><Property Id=\"P1\" defaultvalue=\"-x &amp; \u00e9\"/></Objects>",
                   true, u"-x & \u00e9"},
        AnswerCase{"NoSuchAttribute", u"<Objects><Property Id=\"P1\" Value=\"-x\"/></Objects>", true, u""},
        AnswerCase{"NotWellFormed", u"<Objects><Property DefaultValue=\"-x\"></Objects>", false, u""},
        AnswerCase{"DocumentType",
                   u"<!DOCTYPE Objects [<!ENTITY e \"-x\">]><Objects><Property DefaultValue=\"&e;\"/></Objects>",
                   false, u""},
        AnswerCase{"UnpairedSurrogate", u"<Objects><Property DefaultValue=\"\xD800\"/></Objects>", false, u""},
        AnswerCase{"Empty", u"", false, u""}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hq

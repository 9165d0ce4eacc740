// Reading one value of a peer message's Data part with the XML extension of the build.
#include <gtest/gtest.h>

#include <string>

#include "balancer/algsupport/data/lb_data_xml.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/hqexml.h"

namespace hq::testing {
namespace {

// Supplies each test with a processor that has a real XML parser, and wraps the parse call so that
// the message string lives no longer than the call itself.
class DataXmlTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.xml = static_cast<HqXml*>(kernel.hqExtLoad(u"hqexml", 6, &sink));
    ASSERT_NE(processor.xml, nullptr);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the extension is released and its pointer cleared before the base
    // fixture is torn down.
    processor.xml->release();
    processor.xml = nullptr;
    LbModelTest::TearDown();
  }

  // The message's Data part holding body, in the PeerID form.
  static std::u16string message(const std::u16string& body) {
    // Several siblings stand before Data, so each read also shows that the search passes over
    // elements with other names. The body is inserted unescaped, which lets a case supply whole
    // elements.
    return u"<?xml version=\"1.0\"?><Server><PeerID>HT1_@h1</PeerID><ClusterID>LS1</ClusterID>"
           u"<ServerID>S1</ServerID><ConnID>EP1_!HT1_@h1</ConnID><Opcode>7</Opcode><Data>" +
           body + u"</Data></Server>";
  }

  Status parse(const std::u16string& text, const char16_t* name, uint32_t kind, TypedValue** out) {
    // The name's length is counted up to its terminator in the call below, so name must be
    // null-terminated.
    RuxString* string = model().string(text);
    Status status = lbalgParseDataXml(&processor, string, name, std::char_traits<char16_t>::length(name), kind, out);
    // Freed before the caller looks at the result. A String value that pointed into the message
    // instead of holding a copy would be left dangling here.
    ctx->ctxOps->freeString(ctx, 1, string);
    return status;
  }
};

TEST_F(DataXmlTest, ReadsEachKindFromItsElementInAnyCase) {
  struct Case {
    const char* what;
    std::u16string body;
    const char16_t* name;
    uint32_t kind;
    void (*check)(const TypedValue&);
  };
  // Each row goes through the same message wrapper and differs in body, kind and check. The Short
  // row takes 65535, whose low 16 bits are all ones, and expects -1; "yes" shows that a word
  // outside the accepted ones is false, not an error.
  const Case cases[] = {
      {"double", u"<LaunchTime>2.500000</LaunchTime>", u"LaunchTime", HQ_TV_DOUBLE,
       [](const TypedValue& v) { EXPECT_DOUBLE_EQ(v.value.f64, 2.5); }},
      {"name in another case", u"<launchtime>0.25</launchtime>", u"LaunchTime", HQ_TV_DOUBLE,
       [](const TypedValue& v) { EXPECT_DOUBLE_EQ(v.value.f64, 0.25); }},
      {"integer", u"<Status>-2147024891</Status>", u"Status", HQ_TV_INTEGER,
       [](const TypedValue& v) { EXPECT_EQ(v.value.i32, -2147024891); }},
      {"short sign-extended", u"<Status>65535</Status>", u"Status", HQ_TV_SHORT,
       [](const TypedValue& v) { EXPECT_EQ(v.value.i16, -1); }},
      {"string", u"<NewParent>HT2_@h2</NewParent>", u"NewParent", HQ_TV_STRING,
       [](const TypedValue& v) {
         // An ASSERT inside a lambda leaves just the lambda, which is enough to keep a null text
         // away from the string constructor below.
         ASSERT_NE(v.text, nullptr);
         EXPECT_EQ(std::u16string(v.text, v.textLength), u"HT2_@h2");
       }},
      {"On is true", u"<Flag>On</Flag>", u"Flag", HQ_TV_BOOLEAN,
       [](const TypedValue& v) { EXPECT_EQ(v.value.boolean, 1); }},
      {"1 is true", u"<Flag>1</Flag>", u"Flag", HQ_TV_BOOLEAN,
       [](const TypedValue& v) { EXPECT_EQ(v.value.boolean, 1); }},
      {"yes is false", u"<Flag>yes</Flag>", u"Flag", HQ_TV_BOOLEAN,
       [](const TypedValue& v) { EXPECT_EQ(v.value.boolean, 0); }},
  };
  // Taken after the fixture is set up, so that the later comparisons count only what a parse
  // leaves behind.
  const size_t before = pool.live();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypedValue* value = nullptr;
    ASSERT_EQ(parse(message(c.body), c.name, c.kind, &value), HQ_OK);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->kind, c.kind);
    c.check(*value);
    lbalgFreeDataValue(&processor, value);
    // Checked in each round, so a leak is reported under the row that caused it. For the String
    // row this covers two blocks, the value and its text.
    EXPECT_EQ(pool.live(), before);
  }
}

// Separates the two outcomes without a value: unparsable text returns HQ_OK, while a parsed
// message lacking a usable element, or asked for an unsupported kind, returns an error.
TEST_F(DataXmlTest, AMissingValueIsRefusedAndTextThatIsNotXmlGivesNoValue) {
  struct Case {
    const char* what;
    std::u16string text;
    uint32_t kind;
    Status status;
  };
  const Case cases[] = {
      {"not XML", u"LaunchTime=2", HQ_TV_DOUBLE, HQ_OK},
      {"no Data", u"<Server><Opcode>7</Opcode></Server>", HQ_TV_DOUBLE, HQ_E_INVALID_ARG},
      {"no such element", message(u"<Resource>r1</Resource>"), HQ_TV_DOUBLE, HQ_E_INVALID_ARG},
      {"element without text", message(u"<LaunchTime/>"), HQ_TV_DOUBLE, HQ_E_INVALID_ARG},
      {"a kind read as a number elsewhere", message(u"<LaunchTime>2.5</LaunchTime>"), HQ_TV_FLOAT,
       HQ_E_NOT_SUPPORTED},
      {"a UUID", message(u"<LaunchTime>2.5</LaunchTime>"), HQ_TV_UUID, HQ_E_NOT_SUPPORTED},
  };
  const size_t before = pool.live();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as a non-null pointer that is never followed, so the null check below proves that the
    // parse clears *out even when it fails.
    TypedValue* value = reinterpret_cast<TypedValue*>(&sink);
    EXPECT_EQ(parse(c.text, u"LaunchTime", c.kind, &value), c.status);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(pool.live(), before);
  }
}

// A local server's report hands the algorithm the Data element by itself.
TEST_F(DataXmlTest, ADataElementAloneIsReadAsTheDataPart) {
  // Here the root itself is Data, so it is used directly and not searched for a Data child.
  TypedValue* value = nullptr;
  ASSERT_EQ(parse(u"<Data><LaunchTime>1.750000</LaunchTime></Data>", u"LaunchTime", HQ_TV_DOUBLE, &value), HQ_OK);
  ASSERT_NE(value, nullptr);
  EXPECT_DOUBLE_EQ(value->value.f64, 1.75);
  lbalgFreeDataValue(&processor, value);
}

}  // namespace
}  // namespace hq::testing

// What the safe parse refuses (anything that declares a document type, text that is not
// well-formed, text above its bound) and how: a one-line reason naming the line, nothing printed.
#include "platform/xml/safe_xml.h"

#include <gtest/gtest.h>

#include <string>

namespace hq::xml {
namespace {

constexpr size_t kBound = 1 << 16;

TEST(SafeXml, HostileAndBrokenTextsAreRefusedWithALineAndNothingPrinted) {
  // Each level repeats the one before ten times: a is 10 characters, b 100, c 1000 and d 10000.
  // The refusal has to come before any of this is expanded.
  const std::string bomb =
      "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>]>"
      "<r a='&d;'>&d;</r>";
  struct Case {
    const char* what;
    std::string text;
    XmlRefusal refusal;
    const char* reason;
  } cases[] = {
      {"entity bomb", bomb, XmlRefusal::Doctype, "line 1: a document type declaration is not allowed"},
      {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>\n<r>&e;</r>",
       XmlRefusal::Doctype, "line 1: a document type declaration is not allowed"},
      {"external DTD", "<?xml version='1.0'?>\n<!DOCTYPE  r SYSTEM 'http://example.org/x.dtd'><r/>",
       XmlRefusal::Doctype, "line 2: a document type declaration is not allowed"},
      {"undeclared entity", "<r>\n<x a='&e;'/></r>", XmlRefusal::Malformed, "line 2: "},
      {"broken", "<r>\n\n<x></r>", XmlRefusal::Malformed, "line 3: "},
      {"not XML", "r", XmlRefusal::Malformed, "line 1: "},
      {"empty", "", XmlRefusal::Malformed, "line"},
      {"two roots", "<r/><r/>", XmlRefusal::Malformed, "line 1: "},
      {"oversized", "<r>" + std::string(kBound, 'a') + "</r>", XmlRefusal::TooLarge,
       "bytes, above the bound of 65536"},
  };
  // The oversized text is 3 + 65536 + 4 = 65543 bytes and is refused on its size alone, before
  // libxml2 sees it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    XmlRefusal refusal = XmlRefusal::None;
    ::testing::internal::CaptureStderr();
    XmlDocPtr doc = parseSafeXml(c.text, kBound, &error, &refusal);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(SafeXml, TheBoundIsInclusiveAndAWellFormedTextReads) {
  const std::string text = "<r a='1&amp;2'><x/><!-- c -->\n<y b=''/></r>";
  std::string error;
  // Starts at a refusal, so the None expected below shows that a successful parse resets it.
  XmlRefusal refusal = XmlRefusal::TooLarge;
  XmlDocPtr doc = parseSafeXml(text, text.size(), &error, &refusal);
  ASSERT_NE(doc, nullptr) << error;
  EXPECT_EQ(refusal, XmlRefusal::None);
  // One byte less than the text's size is already too little. The refusal argument is left out,
  // which the parse has to accept.
  EXPECT_EQ(parseSafeXml(text, text.size() - 1, &error), nullptr);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  EXPECT_EQ(xmlName(root), "r");
  EXPECT_EQ(xmlAttribute(root, "a"), "1&2");
  // An attribute that is absent gives nullopt, while the empty one on y below gives an empty
  // string.
  EXPECT_EQ(xmlAttribute(root, "b"), std::nullopt);
  // The comment and the line feed between the children do not count as content.
  EXPECT_TRUE(onlyElementChildren(root, &error)) << error;
  // Nothing stands between y and the closing tag, so the last child is y itself and not a text
  // node.
  const xmlNode* y = root->last;
  EXPECT_EQ(xmlName(y), "y");
  EXPECT_EQ(xmlAttribute(y, "b"), "");
  EXPECT_EQ(xmlLinePrefix(y), "line 2: ");
}

TEST(SafeXml, OnlyElementChildrenNamesWhatElseStandsThere) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"<r>\n<x/>text</r>", "line 2: <r> holds text where only elements belong"},
      {"<r><x/><?pi data?></r>", "line 1: <r> holds a node where only elements belong"},
      {"<r><![CDATA[x]]></r>", "line 1: <r> holds text where only elements belong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    XmlDocPtr doc = parseSafeXml(c.text, kBound, &error);
    // These texts are well-formed: the parse accepts them, and only the check on children refuses
    // them.
    ASSERT_NE(doc, nullptr) << error;
    EXPECT_FALSE(onlyElementChildren(xmlDocGetRootElement(doc.get()), &error));
    // The wording is this library's own, so the whole message is compared.
    EXPECT_EQ(error, c.reason);
  }
}

}  // namespace
}  // namespace hq::xml

// What the object service refuses to read: anything but a plain Objects answer, never expanded
// or fetched.
#include "platform/rux/metadata/object_read.h"

#include <gtest/gtest.h>

namespace hq::rux {
namespace {

TEST(ObjectReadTest, HostileOrMalformedAnswersAreRefused) {
  // Expanded, b would be 8 times 10 and c 8 times 80, so 640 characters. That is harmless in
  // itself: the answer has to be refused for declaring entities, not for exhausting memory.
  const std::u16string bomb =
      u"<?xml version=\"1.0\"?><!DOCTYPE Objects [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      u"<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><Objects><X Id=\"1\" V=\"&c;\"/></Objects>";
  const std::u16string external =
      u"<?xml version=\"1.0\"?><!DOCTYPE Objects [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      u"<Objects><X Id=\"1\">&e;</X></Objects>";
  // The line break before the declaration and the two spaces inside it keep a search for one exact
  // spelling from finding it.
  const std::u16string spacedDoctype = u"<?xml version=\"1.0\"?>\n<!DOCTYPE  Objects SYSTEM \"http://example.org/x.dtd\"><Objects><X Id=\"1\"/></Objects>";
  std::u16string oversized = u"<Objects><X Id=\"1\" V=\"";
  // The attribute value alone fills the limit, so the markup around it takes the answer over. It
  // is otherwise well formed, which leaves size as the only ground for refusal.
  oversized.append(kObjectReadMaxUnits, u'a');
  oversized += u"\"/></Objects>";
  struct Case {
    const char* what;
    std::u16string answer;
  } cases[] = {
      {"entity expansion", bomb},
      {"external entity", external},
      {"external DTD", spacedDoctype},
      {"oversized", oversized},
      {"broken XML", u"<Objects><X Id=\"1\"></Objects>"},
      {"not XML", u"Objects"},
      {"empty", u""},
      {"other root", u"<Answer><X Id=\"1\"/></Answer>"},
      {"no object", u"<Objects>text</Objects>"},
      {"object without Id", u"<Objects><X Name=\"a\"/></Objects>"},
      {"Id twice", u"<Objects><X Id=\"1\"/><Y Id=\"1\"/></Objects>"},
      {"lone surrogate", std::u16string(u"<Objects><X Id=\"") + char16_t(0xD800) + u"\"/></Objects>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both outputs are new for each case, so a reason left by an earlier case cannot satisfy the
    // check that why is not empty.
    ObjectRead read;
    std::string why;
    EXPECT_EQ(readObjectAnswer(c.answer, &read, &why), HQ_E_METADATA_ANSWER);
    EXPECT_FALSE(why.empty());
  }
}

// L lists 3, 2, 9 while the answer holds 2 before 3, so the result shows the order of the
// references, not that of the objects. Nothing in the answer has Id 9, yet it keeps its place as
// an entry with an Id and no other attribute.
TEST(ObjectReadTest, ReferencesResolveToTheObjectsOfTheAnswerInTheirOrder) {
  ObjectRead read;
  std::string why;
  ASSERT_EQ(readObjectAnswer(u"<Objects>\n  <A Id=\"1\" N=\"x &amp; y\"><L><ObjRef Id=\"3\"/><ObjRef Id=\"2\"/>"
                             u"<ObjRef Id=\"9\"/></L></A>\n  <B Id=\"2\"/><B Id=\"3\" N=\"three\"/></Objects>",
                             &read, &why),
            HQ_OK)
      << why;
  const ReadObject& first = read.objects.front();
  EXPECT_EQ(first.type, u"A");
  EXPECT_EQ(*first.attribute(u"N"), u"x & y");
  const auto* listed = first.association(u"L");
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ(*(*listed)[0]->attribute(u"N"), u"three");
  EXPECT_EQ(*(*listed)[1]->attribute(u"Id"), u"2");
  EXPECT_EQ(*(*listed)[2]->attribute(u"Id"), u"9");
  EXPECT_EQ((*listed)[2]->attribute(u"N"), nullptr);
}

}  // namespace
}  // namespace hq::rux

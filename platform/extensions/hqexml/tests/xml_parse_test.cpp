// hqexml loaded as the processor loads it: through a kernel, by name.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hq/hqexml.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq {
namespace {

// The conversion's result is ignored: on an unpaired surrogate the string holds just what came
// before it.
std::string narrow(const char16_t* text, size_t length) {
  std::string out;
  fileio::utf8FromUtf16(std::u16string_view(text, length), out);
  return out;
}

// A tree in one line: an element is its name, its text in [ ] when it has one, then its children
// in ( ); a text node is its text in ' '.
std::string describe(const XmlNode* node) {
  if (node->type == HQ_XML_TEXT_NODE) return "'" + narrow(node->text, node->textLength) + "'";
  std::string out = narrow(node->name, node->nameLength);
  // The pointer decides, not the length, so an element without text prints no brackets at all.
  if (node->text) out += "[" + narrow(node->text, node->textLength) + "]";
  if (!node->firstChild) return out;
  out += "(";
  // Recurses in document order and puts a space between siblings but not after the last one.
  for (const XmlNode* child = node->firstChild; child; child = child->nextSibling)
    out += describe(child) + (child->nextSibling ? " " : "");
  return out + ")";
}

// nested(2) gives <e><e></e></e>, so depth counts the root as level 1, as the tree builder does.
std::u16string nested(int depth) {
  std::u16string text;
  for (int i = 0; i < depth; ++i) text += u"<e>";
  for (int i = 0; i < depth; ++i) text += u"</e>";
  return text;
}

// Each test gets a kernel and a freshly loaded module of its own. The two parse helpers run one
// text through the module, check what the sink received and return a string, so that a test can
// compare whole trees at once.
class XmlParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    ASSERT_NE(kernel_, nullptr);
    // 6 is the length of the name in UTF-16 units.
    xml_ = static_cast<HqXml*>(kernel_->hqExtLoad(u"hqexml", 6, nullptr));
    ASSERT_NE(xml_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so xml_ may still be null. The release
    // comes before the member kernel_ is destroyed.
    if (xml_) xml_->release();
  }

  // The tree's description, or "refused" with the sink's one post checked.
  std::string parse(const std::u16string& text, uint64_t bytes, Status refusal = HQ_OK) {
    testing::RecordingSink sink;
    XmlDocument* doc = xml_->parse(text.data(), bytes, &sink);
    if (!doc) {
      // An ASSERT needs a function returning void, so the count is an EXPECT and the test for an
      // empty list below guards the indexing.
      EXPECT_EQ(sink.posts.size(), 1u);
      if (sink.posts.empty()) return "refused";
      EXPECT_EQ(sink.posts[0].severity, uint32_t(HQ_SEV_ERROR));
      EXPECT_EQ(sink.posts[0].msgId, refusal);
      // Kept for tests that look into the message after the call.
      posted_ = narrow(sink.posts[0].text.data(), sink.posts[0].text.size());
      return "refused";
    }
    // A parse that succeeds must leave the sink untouched.
    EXPECT_TRUE(sink.posts.empty());
    // The description is a string of its own, made before destroy() takes the nodes and their
    // texts away.
    std::string tree = describe(doc->root());
    doc->destroy();
    return tree;
  }
  // Two bytes for each UTF-16 unit; the other overload takes the count apart so that a test can
  // pass a wrong one.
  std::string parse(const std::u16string& text) { return parse(text, text.size() * 2); }

  KernelHandle kernel_;
  HqXml* xml_ = nullptr;
  std::string posted_;
};

// An empty tree means that the text just has to be accepted; the deepest nesting uses this instead
// of spelling out its long description.
struct TreeCase {
  const char* name;
  std::u16string text;
  std::string tree;
};

TEST_F(XmlParseTest, Trees) {
  const TreeCase cases[] = {
      {"peer message", u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><LBMessage><PeerID>A@h:1</PeerID>"
                       u"<Opcode>3</Opcode><Data><UUID>6F9619FF-8B86-D011-B42D-00C04FC964FF</UUID>"
                       u"<User>u</User></Data></LBMessage>",
       "LBMessage(PeerID[A@h:1]('A@h:1') Opcode[3]('3') Data(UUID[6F9619FF-8B86-D011-B42D-00C04FC964FF]"
       "('6F9619FF-8B86-D011-B42D-00C04FC964FF') User[u]('u')))"},
      {"number data", u"<M><Data>42</Data></M>", "M(Data[42]('42'))"},
      {"layout between elements left out", u"<M>\n  <A> x </A>\r\n\t<B/>\n</M>", "M(A[ x ](' x ') B)"},
      {"blank text alone kept", u"<M> </M>", "M[ ](' ')"},
      {"empty element has no text", u"<M></M>", "M"},
      {"mixed content", u"<a>x<b/>y</a>", "a[xy]('x' b 'y')"},
      {"references", u"<a>&lt;&amp;&gt;&quot;&apos;&#x41;&#66;</a>", "a[<&>\"'AB]('<&>\"'AB')"},
      {"CDATA is text", u"<a><![CDATA[<x>&amp;]]></a>", "a[<x>&amp;]('<x>&amp;')"},
      {"comments and instructions left out", u"<!--c--><a><!--c-->t<?pi x?>u</a><?end?>", "a[tu]('t' 'u')"},
      {"prefix kept", u"<p:a xmlns:p=\"urn:x\"><p:b/></p:a>", "p:a(p:b)"},
      {"attributes not in the tree", u"<a k=\"v\"><b k=\"w\"/></a>", "a(b)"},
      {"non-ASCII text", u"<Name>Gr\u00FC\u00DFe \u20AC\U0001F600</Name>", "Name[Grüße €😀]('Grüße €😀')"},
      {"declared encoding not read", u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00E9</a>", "a[é]('é')"},
      {"byte order mark", u"\uFEFF<a/>", "a"},
      {"deepest nesting", nested(HQ_XML_MAX_DEPTH), ""},
  };
  for (const TreeCase& c : cases) {
    std::string tree = parse(c.text);
    if (c.tree.empty())
      EXPECT_NE(tree, "refused") << c.name;
    else
      EXPECT_EQ(tree, c.tree) << c.name;
  }
}

// Each case must come back as null with exactly one error post carrying status.
struct RefusalCase {
  const char* name;
  std::u16string text;
  int64_t bytesDelta;  // added to the text's byte count
  Status status;
};

// The last two cases are stopped in different places: one level past HQ_XML_MAX_DEPTH still parses
// and is refused while the tree is built, whereas 300 levels already fail in the parser and so
// count as malformed.
TEST_F(XmlParseTest, Refusals) {
  const RefusalCase cases[] = {
      {"entity declared in a document type", u"<!DOCTYPE a [<!ENTITY e \"xx\">]><a>&e;</a>", 0, HQ_E_XML_MALFORMED},
      {"expanding entities", u"<!DOCTYPE a [<!ENTITY e \"x\"><!ENTITY f \"&e;&e;&e;\">]><a>&f;</a>", 0,
       HQ_E_XML_MALFORMED},
      {"external document type", u"<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a/>", 0, HQ_E_XML_MALFORMED},
      {"external entity", u"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", 0,
       HQ_E_XML_MALFORMED},
      {"undeclared entity", u"<a>&e;</a>", 0, HQ_E_XML_MALFORMED},
      {"not well-formed", u"<a><b></a>", 0, HQ_E_XML_MALFORMED},
      {"two roots", u"<a/><b/>", 0, HQ_E_XML_MALFORMED},
      {"text without element", u"just text", 0, HQ_E_XML_MALFORMED},
      {"empty text", u"", 0, HQ_E_XML_MALFORMED},
      {"odd length", u"<a/>", -1, HQ_E_XML_MALFORMED},
      {"lone surrogate", u"<a>\xD800</a>", 0, HQ_E_XML_MALFORMED},
      {"NUL unit", std::u16string(u"<a>\0</a>", 8), 0, HQ_E_XML_MALFORMED},
      {"one level too deep", nested(HQ_XML_MAX_DEPTH + 1), 0, HQ_E_XML_TOO_DEEP},
      {"past libxml2's own nesting bound", nested(300), 0, HQ_E_XML_MALFORMED},
  };
  // The delta is added in unsigned arithmetic, where -1 wraps round to a subtraction: <a/> has 4
  // units, so 8 bytes become 7, an odd length.
  for (const RefusalCase& c : cases)
    EXPECT_EQ(parse(c.text, c.text.size() * 2 + c.bytesDelta, c.status), "refused") << c.name;
}

TEST_F(XmlParseTest, SizeBound) {
  // The tags <a> and </a> take 3 + 4 = 7 units, so this fill brings the text to exactly
  // HQ_XML_MAX_BYTES, the largest size accepted.
  std::u16string biggest = u"<a>" + std::u16string(HQ_XML_MAX_BYTES / 2 - 7, u'x') + u"</a>";
  ASSERT_EQ(biggest.size() * 2, HQ_XML_MAX_BYTES);
  EXPECT_NE(parse(biggest), "refused");
  // One unit more, thus 2 bytes over the bound; the message must name that actual size.
  std::u16string larger = u"<a>" + std::u16string(HQ_XML_MAX_BYTES / 2 - 6, u'x') + u"</a>";
  EXPECT_EQ(parse(larger, larger.size() * 2, HQ_E_XML_TOO_LARGE), "refused");
  EXPECT_NE(posted_.find(std::to_string(HQ_XML_MAX_BYTES + 2)), std::string::npos) << posted_;
}

TEST_F(XmlParseTest, ReasonNamesTheLine) {
  // The text has 12 units, hence 24 bytes. The mismatch shows at </a>, which stands on the third
  // line.
  EXPECT_EQ(parse(u"<a>\n<b>\n</a>", 24, HQ_E_XML_MALFORMED), "refused");
  EXPECT_NE(posted_.find("line 3"), std::string::npos) << posted_;
  // 34 units, hence 68 bytes. The entity is declared but not used, so the document type alone must
  // cause the refusal.
  EXPECT_EQ(parse(u"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", 68, HQ_E_XML_MALFORMED), "refused");
  EXPECT_NE(posted_.find("document type"), std::string::npos) << posted_;
}

TEST_F(XmlParseTest, NoTextAndNoSink) {
  // A refusal must also work where there is no sink to post to.
  EXPECT_EQ(xml_->parse(nullptr, 2, nullptr), nullptr);
  testing::RecordingSink sink;
  EXPECT_EQ(xml_->parse(nullptr, 2, &sink), nullptr);
  EXPECT_EQ(sink.ids(), std::vector<uint32_t>{HQ_E_INVALID_ARG});
}

// Peer messages are parsed on the worker pool's threads at once: each gets its own tree.
TEST_F(XmlParseTest, ParsesOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One slot per thread: no two threads write the same element, so the counts need no lock.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t, &mismatches] {
      // Thread 3 looks for "C3", so a tree mixed up with another thread's would show a different
      // id.
      std::u16string id = u"C" + std::u16string(1, char16_t(u'0' + t));
      std::u16string text = u"<LBMessage><ClusterID>" + id + u"</ClusterID><Opcode>7</Opcode></LBMessage>";
      for (int i = 0; i < 200; ++i) {
        XmlDocument* doc = xml_->parse(text.data(), text.size() * 2, nullptr);
        // A null document leaves cluster null and counts as a mismatch instead of being
        // dereferenced.
        const XmlNode* cluster = doc ? doc->root()->firstChild : nullptr;
        if (!cluster || std::u16string(cluster->text, cluster->textLength) != id) ++mismatches[t];
        // Destroyed after the comparison, since cluster points into the document.
        if (doc) doc->destroy();
      }
    });
  // The counts may be read only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace hq

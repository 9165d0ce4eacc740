/*
 * Checks that bad answers, incomplete requests and failed allocations end in the right status and
 * leave nothing allocated. Malformed XML goes in through the fixture's read, text with a wrong
 * length or broken units through readUnits, and incomplete requests straight to readResults. The
 * tests then look at the set, the count, the pool's live allocations and the messages in the sink,
 * as far as each applies. The last test fails one allocation after another until a read gets
 * through.
 */
#include <gtest/gtest.h>

#include "platform/extensions/hqeomres/answer_model.h"
#include "platform/extensions/hqeomres/tests/eomres_fixture.h"

namespace hq::eomres::testing {
namespace {

using Refusals = EomresTest;

// Malformed and hostile answers: each is refused with its reason, posted once, nothing left.
TEST_F(Refusals, MalformedAnswersAreRefusedWithTheirReason) {
  // Each entity repeats the one before it ten times, so &d; would grow to 10,000 characters. The
  // answer is refused for its document type declaration, however large the expansion would be.
  const std::string bomb =
      "<?xml version='1.0'?><!DOCTYPE Objects [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>]>"
      "<Objects><LogicalServer Id='L' Name='&d;'/></Objects>";
  // A malformed answer and a piece of text that the posted message must contain.
  struct Case {
    std::string answer;
    const char* reason;
  };
  // The first three cases fail in parsing and are only checked for naming a line; the others are
  // well-formed XML that breaks a rule of the answer. An empty Id counts as a missing one. Ids are
  // unique across types, so a Login L clashes with a LogicalServer L. A comment inside <Objects>
  // is refused just as text is.
  const Case cases[] = {
      {"", "line"},
      {"not xml", "line 1"},
      {"<Objects><LogicalServer Id='L'></Objects>", "line 1"},
      {"<Answer/>", "the root element is not <Objects>"},
      {"<Objects><LogicalServer Name='x'/></Objects>", "<LogicalServer> has no Id"},
      {"<Objects><LogicalServer Id=''/></Objects>", "<LogicalServer> has no Id"},
      {"<Objects><LogicalServer Id='L'/><Login Id='L'/></Objects>", "the object L is given twice"},
      {"<Objects>text<LogicalServer Id='L'/></Objects>", "<Objects> holds something other than elements"},
      {"<Objects><!-- c --></Objects>", "<Objects> holds something other than elements"},
      {"<Objects><LogicalServer Id='L'><Properties><Property DefaultValue='v'/></Properties></LogicalServer></Objects>",
       "<Property> has no PropertyName"},
      {"<Objects><LogicalServer Id='L'><Properties><Other/></Properties></LogicalServer></Objects>",
       "<Properties> holds other than empty <Property> elements"},
      {"<Objects><LogicalServer Id='L'><Properties><Property PropertyName='a'><x/></Property></Properties>"
       "</LogicalServer></Objects>",
       "<Properties> holds other than empty <Property> elements"},
      {"<Objects><LogicalServer Id='L'><UsingComponents><Ref Id='S'/></UsingComponents></LogicalServer></Objects>",
       "association UsingComponents holds other than <ObjRef> elements"},
      {"<Objects><LogicalServer Id='L'><UsingComponents><ObjRef/></UsingComponents></LogicalServer></Objects>",
       "<ObjRef> has no Id"},
      {bomb, "a document type declaration is not allowed"},
      {"<!DOCTYPE Objects SYSTEM 'file:///etc/passwd'><Objects/>", "a document type declaration is not allowed"},
      {"<!DOCTYPE Objects [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><Objects><Login Id='&x;'/></Objects>",
       "a document type declaration is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(read(c.answer), HQ_E_EOMRES_ANSWER);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pool.live(), 0u);
    // Just one message for each refusal, and an assertion because the next line reads posts[0].
    ASSERT_EQ(sink.ids(), std::vector<uint32_t>{HQ_E_EOMRES_ANSWER});
    EXPECT_NE(narrow(sink.posts[0].text).find(c.reason), std::string::npos) << narrow(sink.posts[0].text);
  }
}

TEST_F(Refusals, TextThatIsNotAnAnswerIsRefusedBeforeItIsParsed) {
  const std::u16string text = u"<Objects><Login Id='G'/></Objects>";
  // The text is 34 units or 68 bytes; 67 bytes cannot be whole UTF-16 units.
  EXPECT_EQ(readUnits(text, uint32_t(text.size() * 2 - 1)), HQ_E_EOMRES_ANSWER);
  EXPECT_NE(narrow(sink.posts[0].text).find("is odd"), std::string::npos);
  std::u16string surrogate = text;
  surrogate[16] = char16_t(0xd800);
  EXPECT_EQ(readUnits(surrogate, uint32_t(surrogate.size() * 2)), HQ_E_EOMRES_ANSWER);
  EXPECT_NE(narrow(sink.posts[0].text).find("not UTF-16"), std::string::npos);
  // The bound is checked on the byte count alone: the text behind it is never read.
  EXPECT_EQ(readUnits(text, uint32_t(kMaxAnswerBytes + 2)), HQ_E_EOMRES_TOO_LARGE);
  EXPECT_EQ(sink.ids(), std::vector<uint32_t>{HQ_E_EOMRES_TOO_LARGE});
  EXPECT_EQ(pool.live(), 0u);
}

TEST_F(Refusals, ARequestWithoutItsPartsIsAnInvalidArgument) {
  EomresRequest request;
  request.pool = &pool;
  request.answer = u"<Objects/>";
  // "<Objects/>" has 10 units, so 20 bytes.
  request.answerBytes = 20;
  request.keywords = kVocabulary;
  request.keywordCount = 1;
  EXPECT_EQ(readResults(request, &set, nullptr), HQ_E_INVALID_ARG);
  // Each copy of the complete request loses exactly one part, so a refusal can only come from that
  // part.
  EomresRequest noPool = request, noTable = request, noText = request;
  noPool.pool = nullptr;
  noTable.keywordCount = 0;
  noText.answer = nullptr;
  for (const EomresRequest& bad : {noPool, noTable, noText}) {
    EXPECT_EQ(readResults(bad, &set, &count), HQ_E_INVALID_ARG);
    EXPECT_EQ(set, nullptr);
  }
}

// Memory running out at any allocation leaves nothing behind.
TEST_F(Refusals, OutOfMemoryAtAnyStepLeavesNothing) {
  // The answer has two groups, plain options, a number and a reference between objects, so that
  // the failures reach the different stages of building a set.
  const std::string answer =
      "<Objects><ServerComponent Id='H' PublicType='Hatcher.Rux' Name='n'><SourceConnections><ObjRef Id='C'/>"
      "</SourceConnections></ServerComponent><TCPIPConnection Id='C' Port='1'/></Objects>";
  // The loop has no bound of its own: it ends with the first read that succeeds, when n has passed
  // the last allocation a read makes.
  for (uint64_t n = 1;; ++n) {
    pool.failAllocation(n);
    const Status status = read(answer);
    pool.failAllocation(0);
    if (status == HQ_OK) {
      // Shows that at least ten allocations were really made to fail, and that the loop did not
      // end at once because the failures had no effect.
      EXPECT_GT(n, 10u);
      break;
    }
    // Stops the test on any other status, which could otherwise keep the loop running for ever.
    ASSERT_EQ(status, HQ_E_NOMEM) << n;
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(pool.live(), 0u) << n;
    EXPECT_EQ(sink.ids(), std::vector<uint32_t>{HQ_E_NOMEM});
  }
}

}  // namespace
}  // namespace hq::eomres::testing

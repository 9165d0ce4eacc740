/*
 * Covers what status sinks do with posted messages: keeping the latest, turning ids and arguments
 * into text, logging, and passing posts on to a linked sink. Posts go in through the posting
 * helpers and are read back from the sink or from the kernel's log. Some tests use the kernel's
 * own sink, while the others make sinks and release them at the end.
 */
#include <string>

#include "hq/text.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace hq::test {
namespace {

class SinkTest : public KernelTest {
 protected:
  // The cast to the implementation class gives the tests access to the kept posts, which they read
  // through recentPosts().
  KernelStatusSink* makeSink(const char* name) {
    return dynamic_cast<KernelStatusSink*>(kernel_->hqSinkCreate(nullptr, nullptr, name));
  }
  // Turns a plain variadic call into the va_list that the sink takes. The arguments must match in
  // type what the message text for msgId expects.
  Status formatMsg(StatusSink* sink, uint32_t msgId, char16_t* buf, uint64_t cap, uint64_t* len,
                   ...) {
    va_list args;
    va_start(args, len);
    Status status = sink->hqSinkFormatMsgV(msgId, buf, cap, len, args);
    va_end(args);
    return status;
  }
};

TEST_F(SinkTest, PostsAreRecordedAndLogged) {
  KernelStatusSink& sink = defaultSink();
  postMsg(&sink, HQ_SEV_ERROR, HQ_E_EXT_NAME_REFUSED, 4, u"../x");
  postText(&sink, HQ_SEV_INFO, u"plain %d", 5);
  postMsg(&sink, HQ_SEV_3, 0x80001234u, 1);
  auto posts = sink.recentPosts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].severity, HQ_SEV_ERROR);
  EXPECT_EQ(posts[0].msgId, HQ_E_EXT_NAME_REFUSED);
  EXPECT_EQ(posts[0].text, u"The module name ../x is not a module name of this installation.");
  // Free text has no message id and is recorded with 0, while an id without a known text is shown
  // as its hex value.
  EXPECT_EQ(posts[1].msgId, 0u);
  EXPECT_EQ(posts[1].text, u"plain 5");
  EXPECT_EQ(posts[2].text, u"MSG 0x80001234");
  std::string log = logText();
  EXPECT_NE(log.find("ERROR Kernel.Status"), std::string::npos) << log;
  EXPECT_NE(log.find("[0x803fcf04] "), std::string::npos) << log;
  EXPECT_NE(log.find("INFO Kernel.Status"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN Kernel.Status"), std::string::npos) << log;
}

// A sink a caller makes carries a conversation's messages to its peer: its posts are kept, not
// logged (the caller logs the refusal once), unless it is linked to the kernel's, which logs them
// once.
TEST_F(SinkTest, PostsOfAMadeSinkAreLoggedOnlyThroughTheKernelsSink) {
  KernelStatusSink* sink = makeSink(nullptr);
  postMsg(sink, HQ_SEV_ERROR, HQ_E_EXT_NAME_REFUSED, 4, u"../y");
  // The first post came before the link and must stay out of the log; the second comes after it
  // and must appear there. The sink itself keeps both.
  sink->hqSinkLink(&defaultSink(), 0);
  postMsg(sink, HQ_SEV_ERROR, HQ_E_EXT_NAME_REFUSED, 4, u"../z");
  sink->hqSinkLink(nullptr, 0);
  EXPECT_EQ(sink->recentPosts().size(), 2u);
  std::string log = logText();
  EXPECT_EQ(log.find("../y"), std::string::npos) << log;
  size_t linked = log.find("../z");
  EXPECT_NE(linked, std::string::npos) << log;
  // Searching on from just past the first hit shows that the linked post was logged once, not once
  // for each sink.
  EXPECT_EQ(log.find("../z", linked + 1), std::string::npos) << log;
  sink->release();
}

TEST_F(SinkTest, KeepsOnlyTheLatestPosts) {
  KernelStatusSink* sink = makeSink("many");
  for (int i = 0; i < 300; ++i) postText(sink, HQ_SEV_INFO, u"%d", i);
  auto posts = sink->recentPosts();
  ASSERT_EQ(posts.size(), KernelStatusSink::kKeptPosts);
  // Posts 0 to 299 went in and the oldest one left is 44, so the 44 earliest were dropped and 256
  // remain.
  EXPECT_EQ(posts.front().text, u"44");
  EXPECT_EQ(posts.back().text, u"299");
  sink->release();
}

TEST_F(SinkTest, LinkedSinkReceivesPostsUntilUnlinked) {
  KernelStatusSink* first = makeSink("first");
  KernelStatusSink* second = makeSink("second");
  first->hqSinkLink(second, 0);
  postMsg(first, HQ_SEV_ERROR, HQ_E_SYSQ_UNKNOWN, 3u);
  second->hqSinkLink(first, 0);  // would close a ring: refused
  postText(first, HQ_SEV_INFO, u"two");
  first->hqSinkLink(nullptr, 0);
  postText(first, HQ_SEV_INFO, u"three");
  // The refused link must not disturb the one from first to second, so "two" still arrives.
  // "three" comes after the unlinking and stays in first, which therefore holds three posts.
  auto posts = second->recentPosts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].msgId, HQ_E_SYSQ_UNKNOWN);
  EXPECT_EQ(posts[0].text, u"System query 3 is not known.");
  EXPECT_EQ(posts[1].text, u"two");
  EXPECT_EQ(first->recentPosts().size(), 3u);
  first->release();
  second->release();
}

TEST_F(SinkTest, FormatIntoTheCallersBufferFailsWhenShort) {
  StatusSink* sink = kernel_->statusSink();
  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  uint64_t len = 0;
  // The sink is told of 5 units although the array has 8, so buf[5] is the first unit beyond the
  // limit and must keep its filler.
  EXPECT_EQ(formatMsg(sink, HQ_E_SYSQ_UNKNOWN, buf, 5, &len, 12u), HQ_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(buf[5], u'#');
  char16_t big[64];
  ASSERT_EQ(formatMsg(sink, HQ_E_SYSQ_UNKNOWN, big, 64, &len, 12u), HQ_OK);
  EXPECT_EQ(std::u16string(big, len), u"System query 12 is not known.");
}

TEST_F(SinkTest, DefaultSinkSurvivesRelease) {
  // A caller's release must not end the kernel's own sink, which has to accept and keep a post
  // afterwards.
  kernel_->statusSink()->release();
  postText(kernel_->statusSink(), HQ_SEV_INFO, u"still here");
  EXPECT_EQ(defaultSink().recentPosts().back().text, u"still here");
}

}  // namespace
}  // namespace hq::test

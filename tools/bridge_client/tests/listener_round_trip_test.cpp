// The client's side against the listener's own reader and answer writers: what one writes, the
// other reads the same.
#include <gtest/gtest.h>

#include "platform/extensions/hqruxsam/bridge_answer.h"
#include "platform/extensions/hqruxsam/bridge_fields.h"
#include "platform/extensions/hqruxsam/bridge_request.h"
#include "tools/bridge_client/bridge_answer_reader.h"
#include "tools/bridge_client/bridge_request_writer.h"

namespace bridgeclient {
namespace {

// Each form is written by the client and read back by the listener's own parser, and every field
// must survive. An ASSERT that fails in the loop leaves the whole test, so the forms after it are
// not tried; the trace names the form by its version.
TEST(BridgeListenerRoundTrip, TheListenerReadsEveryRequestForm) {
  RequestFields fields;
  fields.serverName = u"workspace1";
  fields.svid = u"7";
  // Sixteen different bytes, so that a swap of any two on the way would show.
  fields.classId = std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  fields.login = u"alice";
  fields.secret = u"s\u00E9cret";
  fields.locale = u"de_DE";
  fields.resource = u"/r";
  fields.application = u"App";
  for (RequestForm form : {RequestForm{2, 0}, RequestForm{2, 5, true, true}, RequestForm{1, 0},
                           RequestForm{1, 1, false, true, true}}) {
    SCOPED_TRACE(testing::Message() << int(form.major) << "." << int(form.minor));
    std::vector<uint8_t> request;
    std::string error;
    ASSERT_TRUE(writeBridgeRequest(form, fields, &request, &error)) << error;
    uint32_t total = 0;
    ASSERT_EQ(hq::bridgeRequestLength(request.data(), request.size(), 65536, &total), hq::HQ_OK);
    // The length the listener works out must be exactly the bytes written: neither a remainder nor
    // a shortfall.
    EXPECT_EQ(total, request.size());
    hq::BridgeFields read;
    ASSERT_EQ(hq::parseBridgeFields(request.data(), request.size(), &read), hq::HQ_OK);
    EXPECT_EQ(read.serverName, fields.serverName);
    EXPECT_EQ(read.svid, fields.svid);
    EXPECT_EQ(std::vector<uint8_t>(read.classId, read.classId + 16),
              std::vector<uint8_t>(fields.classId->begin(), fields.classId->end()));
    EXPECT_EQ(read.loginName, fields.login);
    EXPECT_EQ(read.secret, fields.secret);
    EXPECT_EQ(read.locale, fields.locale);
    EXPECT_EQ(read.resource, fields.resource);
    EXPECT_EQ(read.applicationName, fields.application);
    // The flags are compared only from major version 2 on, where noRedirect must arrive as 0x20
    // and as the only bit set.
    if (form.major >= 2) {
      EXPECT_EQ(read.flags, form.noRedirect ? 0x20 : 0);
    }
  }
}

TEST(BridgeListenerRoundTrip, TheClientReadsTheListenersAnswers) {
  // Twenty messages of 1500 units each go in; what is read back must be held to
  // kRefusalMostMessages and kRefusalMostUnits, and still account for every byte of the refusal.
  std::vector<hq::BridgeMessage> messages(20, {0x80bfc32c, 4, std::u16string(1500, u'm')});
  std::vector<uint8_t> refusal = hq::bridgeRefusal(0x80bfc303, messages);
  BridgeAnswer answer;
  ASSERT_EQ(readBridgeAnswer(refusal.data(), refusal.size(), &answer), ReadResult::Done);
  EXPECT_EQ(answer.size, refusal.size());
  EXPECT_EQ(answer.status, 0x80bfc303u);
  ASSERT_EQ(answer.messages.size(), kRefusalMostMessages);
  EXPECT_EQ(answer.messages[15].text.size(), kRefusalMostUnits);

  std::vector<uint8_t> redirect;
  // A credential of exactly the greatest length must come back whole, not cut.
  std::u16string longest(kRedirectMostUnits, u'c');
  ASSERT_EQ(hq::bridgeRedirect(u"id", u"otherhost", 18591, u"alice", longest, &redirect),
            hq::HQ_OK);
  // The same answer object is read into again, so the reader must replace the kind and size that
  // the refusal left there.
  ASSERT_EQ(readBridgeAnswer(redirect.data(), redirect.size(), &answer), ReadResult::Done);
  EXPECT_EQ(answer.kind, AnswerKind::Redirect);
  EXPECT_EQ(answer.size, redirect.size());
  EXPECT_EQ(answer.host, "otherhost");
  EXPECT_EQ(answer.port, 18591);
  EXPECT_EQ(answer.credential, longest);
}

}  // namespace
}  // namespace bridgeclient

// The grid extension's host operations against stand-ins of the Slurm commands: a host session
// asks the controller when it opens and its queries answer from that listing until it has aged,
// then from one read again; a controller that fails or outlives the bound gives no session and no
// failure; each answer is a text of its own.
#include <algorithm>

#include "platform/extensions/hqegrid/tests/fake_slurm.h"
#include "runtime/testsupport/eventually.h"

namespace hq::testing {
namespace {

constexpr char kListing[] =
    "n1|idle|0/8/0/8|gpu|\n"
    "n2|mixed|6/2/0/8|gpu|\n"
    "n3|allocated|8/0/0/8|gpu|\n"
    "n4|down*|0/8/0/8|gpu|\n";

class HostQueryTest : public GridExtensionTest {
 protected:
  // A host session of partition batch; null when no grid answered. A bound of 0 leaves the
  // request's own 30 seconds.
  GridSession* open(const std::u16string& options, uint32_t milliseconds, Status expected = HQ_OK) {
    return openHostSession(u"batch", options, milliseconds, expected);
  }
};

TEST_F(HostQueryTest, SessionListsTheNodesWhenItOpensAndAgainAsTheListingAges) {
  ASSERT_NE(grid_, nullptr);
  slurm_->answer("sinfo", kListing);
  GridSession* session = open(u"-loglevel 2", 0);
  ASSERT_NE(session, nullptr);
  std::vector<std::vector<std::string>> sinfo = slurm_->calls("sinfo");
  ASSERT_EQ(sinfo.size(), 1u);
  EXPECT_EQ(sinfo[0], (std::vector<std::string>{"--noheader", "--Node", "--format=%N|%T|%C|%f|",
                                                 "--partition=batch"}));
  EXPECT_EQ(queryHosts(session, u"n4,n3,n2,N1", u"GPU"), u"N1,n2");
  // Queries answer from the listing until it has aged and been read again, with the same
  // arguments.
  slurm_->answer("sinfo", "n2|idle|0/8/0/8|gpu|\n");
  EXPECT_TRUE(testing::eventually([&] { return queryHosts(session, u"n1,n2") == u"n2"; }));
  sinfo = slurm_->calls("sinfo");
  EXPECT_GE(sinfo.size(), 2u);
  EXPECT_EQ(sinfo.back(), sinfo.front());
  EXPECT_EQ(queryHosts(session, u"n1", u"gpu"), u"");
  EXPECT_TRUE(sink_.ids().empty());
}

TEST_F(HostQueryTest, IgnoreFullAmongTheOptionsKeepsFullNodes) {
  slurm_->answer("sinfo", kListing);
  for (const auto& [options, answer] : std::vector<std::pair<std::u16string, std::u16string>>{
           {u"", u"n1,n2"},
           {u"-a b,ignoreFull=1", u"n1,n2,n3"},
           {u" IgnoreFull = 1 ", u"n1,n2,n3"},
           {u"ignoreFull=1,ignoreFull=0", u"n1,n2"},
           {u"ignoreFull=yes", u"n1,n2"},
       }) {
    GridSession* session = open(options, 0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(queryHosts(session, u"n3,n2,n1,n4"), answer) << std::string(options.begin(), options.end());
  }
}

TEST_F(HostQueryTest, ControllerThatDoesNotAnswerGivesNoSessionAndNoFailure) {
  slurm_->answer("sinfo", "", 1, "slurm_load_node: Unable to contact slurm controller (connect failure)\n");
  EXPECT_EQ(open(u"", 0), nullptr);
  // One that hangs is stopped at the bound.
  slurm_->answer("sinfo", kListing, 0, "", 20);
  EXPECT_EQ(open(u"", 300), nullptr);
  EXPECT_EQ(sink_.ids(), (std::vector<uint32_t>{HQ_E_GRID_COMMAND, HQ_E_GRID_COMMAND_TIMEOUT}));
  EXPECT_NE(sink_.posts[0].text.find(u"Unable to contact"), std::u16string::npos);
  EXPECT_EQ(sink_.posts[0].severity, uint32_t(HQ_SEV_3));
}

TEST_F(HostQueryTest, FailuresAfterTheSessionOpenedAreAnswered) {
  slurm_->answer("sinfo", kListing);
  // The session's bound is what stops the hanging query below; it is generous enough for the
  // listing to answer on a loaded machine.
  GridSession* session = open(u"", 5000);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(queryHosts(session, u"n1"), u"n1");
  // Once the listing is too old to answer from, the query waits for the read, which is stopped.
  slurm_->answer("sinfo", kListing, 0, "", 60);
  EXPECT_TRUE(testing::eventually([&] { return queryHosts(session, u"n1") == u"failed"; }));
  // The listing that could not be replaced is not answered from: the next query reads again.
  slurm_->answer("sinfo", "n1|idle|eight|gpu|\n");
  EXPECT_EQ(queryHosts(session, u"n1"), u"failed");
  EXPECT_EQ(sink_.ids(), (std::vector<uint32_t>{HQ_E_GRID_COMMAND_TIMEOUT, HQ_E_GRID_ANSWER}));
  // An answer that cannot be read refuses the session itself: the controller did answer.
  EXPECT_EQ(open(u"", 0, HQ_E_GRID_ANSWER), nullptr);
}

TEST_F(HostQueryTest, RefusesMissingArguments) {
  GridHostRequest request;
  char16_t* text = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(grid_->gridHostsQuery(nullptr, &request, &text, &length, &sink_), HQ_E_INVALID_ARG);
  GridSession* session = nullptr;
  EXPECT_EQ(grid_->gridHostSessionOpen(nullptr, &session, &sink_), HQ_E_INVALID_ARG);
  EXPECT_EQ(grid_->gridHostsFree(nullptr, nullptr, 0, &sink_), HQ_OK);
}

}  // namespace
}  // namespace hq::testing

// Slurm's node listing as read from sinfo, and which candidates the host answer keeps and in what
// order.
#include <gtest/gtest.h>

#include "platform/extensions/hqegrid/node_listing.h"

namespace hq {
namespace {

// A node in two partitions is listed twice; states with a flag after the word are not up.
constexpr char kListing[] =
    "n1|idle|0/8/0/8|gpu,ssd|\n"
    "N2|mixed|4/4/0/8|(null)|\n"
    "n3|allocated|8/0/0/8|gpu|\n"
    "n4|down*|0/8/0/8|gpu|\n"
    "n5|drained|0/8/0/8|gpu|\n"
    "n6|idle*|0/8/0/8|gpu|\n"
    "n7|draining|0/8/0/8|gpu|\n"
    "n8|idle~|0/8/0/8|gpu|\n"
    "n9|fail|0/8/0/8|gpu|\n"
    "n10|idle|0/4/0/4|GPU|\n"
    "\n"
    "n1|idle|0/8/0/8|gpu,ssd|\n";

std::vector<SlurmNode> listing() {
  std::vector<SlurmNode> nodes;
  const char* why = readNodeLines(kListing, &nodes);
  EXPECT_EQ(why, nullptr) << why;
  return nodes;
}

TEST(NodeListing, ReadsEachNodeOnce) {
  std::vector<SlurmNode> nodes = listing();
  ASSERT_EQ(nodes.size(), 10u);
  EXPECT_EQ(nodes[0].name, "n1");
  EXPECT_TRUE(nodes[0].up);
  EXPECT_EQ(nodes[0].freeCpus, 8u);
  EXPECT_EQ(nodes[0].features, (std::vector<std::string>{"gpu", "ssd"}));
  EXPECT_TRUE(nodes[1].features.empty());
  for (size_t down = 3; down <= 8; ++down) EXPECT_FALSE(nodes[down].up) << nodes[down].name;
}

TEST(NodeListing, AnswerKeepsUpNodesWithTheResourceAndFreeCpusMostFirst) {
  std::vector<SlurmNode> nodes = listing();
  const std::string all = "n2,n1,n3,n4,n5,n6,n7,n8,n9,n10,unknown";
  const struct {
    std::string candidates;
    std::string resource;
    bool ignoreFull;
    std::string answer;
  } kCases[] = {
      {all, "", false, "n1,n2,n10"},          // ties (4 CPUs) in candidate order, spelled as asked
      {all, "gpu", false, "n1,n10"},          // features compare without case
      {all, "", true, "n1,n2,n10,n3"},        // full nodes last
      {all, "GPU", true, "n1,n10,n3"},
      {all, "tape", true, ""},
      {" N1 , n1,,n2", "", false, "N1,n2"},   // blanks dropped, a host given again dropped
      {"", "", false, ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(hostsThatCanRun(nodes, c.candidates, c.resource, c.ignoreFull), c.answer)
        << c.candidates << " / " << c.resource << " / " << c.ignoreFull;
}

TEST(NodeListing, RefusesLinesOfAnotherShape) {
  for (const char* line : {
           "n1|idle|0/8/0/8|gpu",           // not closed
           "n1|idle|0/8/0/8|gpu|more|",     // a field too many
           "n1|idle|0/8/0|gpu|",            // three CPU counts
           "n1|idle|0/x/0/8|gpu|",          // no number
           "n1|idle|0/9999999999/0/8|gpu|", // out of range
           "|idle|0/8/0/8|gpu|",            // no name
           "n 1|idle|0/8/0/8|gpu|",         // a blank in the name
           "n1||0/8/0/8|gpu|",              // no state
           "n1|idle|0/8/0/8|a,,b|",         // an empty feature
       }) {
    std::vector<SlurmNode> nodes(1);
    EXPECT_NE(readNodeLines(std::string("n0|idle|0/1/0/1|(null)|\n") + line + "\n", &nodes), nullptr) << line;
    EXPECT_EQ(nodes.size(), 1u);
    EXPECT_TRUE(nodes[0].name.empty());
  }
}

}  // namespace
}  // namespace hq

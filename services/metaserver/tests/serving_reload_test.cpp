// The repositories and the access file a metadata server serves: read whole at the start, and on
// a reload replaced each on its own only when read whole; a repository others may read is
// warned about.
#include <gtest/gtest.h>

#include <sstream>

#include "services/metaserver/serving/caller_access.h"
#include "services/metaserver/tests/serving_fixture.h"

namespace hq::meta {
namespace {

using testing::Folder;
using testing::LogCapture;

class ReloadTest : public ::testing::Test {
 protected:
  // Members are built in this order: the set takes the log of capture, and the two files are
  // written through folder, so both must come before their users.
  Folder folder;
  LogCapture capture;
  RepositorySet set{testing::standInReader, capture.log()};
  std::string first = folder.write("first.xml", "objects 2");
  std::string second = folder.write("second.xml", "objects 3");

  bool load(std::string* error) { return set.load({{"First", first}, {"Second", second}}, error); }
};

TEST_F(ReloadTest, AStartServesEveryRepositoryOrNone) {
  std::string error;
  ASSERT_TRUE(load(&error)) << error;
  EXPECT_EQ(set.find("First")->objects.size(), 2u);
  EXPECT_EQ(set.find("Second")->objects.size(), 3u);
  EXPECT_EQ(set.find("first"), nullptr);  // names compare exactly
  EXPECT_EQ(set.names(), (std::vector<std::string>{"First", "Second"}));

  // A second set on the same files: First can still be read and Second cannot. The failed load
  // must leave First unserved as well, though nothing is wrong with its file.
  RepositorySet broken(testing::standInReader, capture.log());
  folder.write("second.xml", "<broken");
  EXPECT_FALSE(broken.load({{"First", first}, {"Second", second}}, &error));
  EXPECT_NE(error.find("the repository Second"), std::string::npos) << error;
  EXPECT_EQ(broken.find("First"), nullptr);
}

TEST_F(ReloadTest, AReloadReplacesEachRepositoryAllOrNothing) {
  std::string error;
  ASSERT_TRUE(load(&error)) << error;
  // Holds the served version the way a running call would, across both reloads below.
  std::shared_ptr<const Repository> heldByACall = set.find("First");
  folder.write("first.xml", "<Repository half written");
  folder.write("second.xml", "objects 5");

  // The result counts the repositories replaced: First failed to read, so only Second counts.
  EXPECT_EQ(set.reload(), 1u);
  // Compares pointers: the very same object must still be served, not an equal one read again.
  EXPECT_EQ(set.find("First"), heldByACall);  // the old one stays, whole
  EXPECT_EQ(set.find("Second")->objects.size(), 5u);
  EXPECT_NE(capture.text().find("] Repository First kept as it was"), std::string::npos)
      << capture.text();

  folder.write("first.xml", "objects 7");
  // Second counts too although its file did not change since the last reload; a successful read is
  // what counts, not a difference.
  EXPECT_EQ(set.reload(), 2u);
  EXPECT_EQ(set.find("First")->objects.size(), 7u);
  EXPECT_EQ(heldByACall->objects.size(), 2u);  // a call that began before still reads its own
}

TEST_F(ReloadTest, ARepositoryOthersMayReadIsWarnedAboutAtEachRead) {
  // Read permission for the group (0640) or for others (0604) brings the warning; modes that let
  // in the owner alone do not.
  struct Case {
    mode_t mode;
    bool warned;
  } cases[] = {{0600, false}, {0640, true}, {0604, true}, {0400, false}};
  for (const Case& c : cases) {
    // A log for each mode, so warnings about an earlier mode are not counted again.
    LogCapture own;
    RepositorySet one(testing::standInReader, own.log());
    std::string file = folder.write("mode.xml", "objects 1", c.mode);
    std::string error;
    ASSERT_TRUE(one.load({{"Mode", file}}, &error)) << error;
    one.reload();
    size_t warnings = 0;
    std::istringstream lines(own.text());
    // Adds 1 for a line that has both parts. The text between the brackets is not compared.
    for (std::string line; std::getline(lines, line);)
      warnings += line.find(" WARN Metaserver [") != std::string::npos &&
                  line.find("] Repository Mode") != std::string::npos;
    // Two warnings are one from the load and one from the reload. The mode is printed in octal, as
    // 640 and not 416.
    EXPECT_EQ(warnings, c.warned ? 2u : 0u) << std::oct << c.mode << "\n" << own.text();
  }
}

TEST_F(ReloadTest, TheAccessFileIsReadAgainAllOrNothing) {
  std::string file = folder.write("access", "grant read-metadata alice KvtREP:First\n");
  CallerAccess access(file);
  std::string error;
  ASSERT_TRUE(access.load(&error)) << error;
  EXPECT_TRUE(access.mayRead("alice", "First"));
  EXPECT_FALSE(access.mayRead("alice", "Second"));
  EXPECT_FALSE(access.mayRead("bob", "First"));

  // The first line is good and the second is not. The load must fail as a whole, naming the line
  // counted from 1, and alice keeps the grant of the earlier file.
  folder.write("access", "grant read-metadata bob KvtREP:First\ngrant everything bob\n");
  EXPECT_FALSE(access.load(&error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  EXPECT_TRUE(access.mayRead("alice", "First"));  // kept as it was

  folder.write("access", "grant read-metadata bob KvtREP:First\n");
  ASSERT_TRUE(access.load(&error)) << error;
  // A successful load replaces the grants and does not add to them, so alice loses what the new
  // file no longer says.
  EXPECT_FALSE(access.mayRead("alice", "First"));
  EXPECT_TRUE(access.mayRead("bob", "First"));
  // Other permissions, and administrators, do not read repositories.
  folder.write("access", "admin carol\ngrant administer carol KvtREP:First\n");
  ASSERT_TRUE(access.load(&error)) << error;
  // carol is an administrator and also holds administer on First itself, and still may not read
  // it.
  EXPECT_FALSE(access.mayRead("carol", "First"));

  CallerAccess none("");
  ASSERT_TRUE(none.load(&error));
  EXPECT_FALSE(none.mayReadAny("alice", {"First", "Second"}));
  // The path that write returns, with a suffix added, names a file in the test's own folder that
  // was never written.
  CallerAccess missing(folder.write("x", "") + ".absent");
  EXPECT_FALSE(missing.load(&error));
}

}  // namespace
}  // namespace hq::meta

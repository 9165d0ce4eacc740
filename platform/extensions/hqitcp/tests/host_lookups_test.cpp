/*
 * Checks name and address lookups against hosts files the tests write themselves, and the
 * comparison of two addresses. The fixture makes a temporary file, its write method fills that
 * file and reads it back as a HostsFile, and the tests hand the result to the resolver functions.
 * One test uses a path that cannot be read, so that the answer has to come from the system's
 * resolver.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/extensions/hqitcp/host_resolver.h"
#include "platform/extensions/hqitcp/hosts_file.h"

namespace hq::itcp {
namespace {

std::string textOf(const HostAddress& address) {
  std::string text;
  EXPECT_EQ(numericText(address, &text), HQ_OK);
  return text;
}

class HostsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkstemp replaces the X characters with the name it chose.
    char name[] = "/tmp/hqitcp-hosts-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // Only the path is needed from here on; write opens the file again by name.
    close(fd);
    path = name;
  }
  void TearDown() override { std::remove(path.c_str()); }
  HostsFile write(const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(path) << text;
    return HostsFile::read(path);
  }
  std::string path;
};

// Several hatchers on one machine: each loopback address its own host, by name both ways.
TEST_F(HostsFileTest, NamesResolveToTheirAddressesAndBack) {
  HostsFile hosts = write(
      "# test machines\n"
      "127.0.0.2  peer-a peer-a.example   # hatcher A\n"
      "127.0.0.3\tpeer-b\n"
      "::1 peer-a\n"
      "not-an-address peer-c\n"
      "127.0.0.4\n");
  std::string canonical;
  std::vector<HostAddress> found;
  // The upper-case query matches the first and the "::1" line, hence two addresses in file order.
  ASSERT_EQ(resolveName("PEER-A", hosts, &canonical, &found), HQ_OK);
  EXPECT_EQ(canonical, "peer-a");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(textOf(found[0]), "127.0.0.2");
  EXPECT_EQ(textOf(found[1]), "::1");
  found.clear();
  // This alias stands on one line only, so one address comes back, yet the canonical name is still
  // that line's first name.
  ASSERT_EQ(resolveName("peer-a.example", hosts, &canonical, &found), HQ_OK);
  EXPECT_EQ(canonical, "peer-a");
  ASSERT_EQ(found.size(), 1u);
  std::string name;
  ASSERT_EQ(confirmedNameOf("127.0.0.3", hosts, &name), HQ_OK);
  EXPECT_EQ(name, "peer-b");
  // HostsFile::resolve appends to the vector, so it must be empty for the last check to mean
  // anything.
  found.clear();
  EXPECT_FALSE(hosts.resolve("peer-c", &canonical, &found));
  EXPECT_TRUE(found.empty());
}

TEST_F(HostsFileTest, ANameHoldsEachAddressOnceAndAtMost24) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "10.0.0." + std::to_string(i) + " many\n";
  // Now 31 lines hold 30 different addresses; the limit keeps the first 24, so index 23 is
  // 10.0.0.24.
  text += "10.0.0.1 many\n";
  HostsFile hosts = write(text);
  std::string canonical;
  std::vector<HostAddress> found;
  ASSERT_EQ(resolveName("many", hosts, &canonical, &found), HQ_OK);
  ASSERT_EQ(found.size(), HQ_TCP_MAX_ADDRESSES);
  EXPECT_EQ(textOf(found[0]), "10.0.0.1");
  EXPECT_EQ(textOf(found[23]), "10.0.0.24");
}

TEST_F(HostsFileTest, AMissingFileNamesNothingAndTheResolverAnswers) {
  HostsFile hosts = HostsFile::read("/nonexistent/hosts");
  std::string canonical;
  std::vector<HostAddress> found;
  ASSERT_EQ(resolveName("localhost", hosts, &canonical, &found), HQ_OK);
  EXPECT_FALSE(found.empty());
}

TEST(SameHostAddressTest, FamilyAndAddressCountPortsDoNot) {
  struct Case {
    const char* a;
    uint16_t portA;
    const char* b;
    uint16_t portB;
    bool same;
  };
  // In the last row the IPv4-mapped address is an IPv6 record, so the families differ although the
  // embedded IPv4 address is the same.
  const Case cases[] = {
      {"127.0.0.2", 80, "127.0.0.2", 8561, true},
      {"127.0.0.2", 0, "127.0.0.3", 0, false},
      {"::1", 1, "::1", 2, true},
      {"::ffff:127.0.0.2", 0, "127.0.0.2", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    HostAddress a, b;
    ASSERT_TRUE(parseAddress(c.a, &a));
    ASSERT_TRUE(parseAddress(c.b, &b));
    // The port sits at the same place in both families' records.
    reinterpret_cast<sockaddr_in*>(a.bytes)->sin_port = htons(c.portA);
    reinterpret_cast<sockaddr_in*>(b.bytes)->sin_port = htons(c.portB);
    EXPECT_EQ(sameHostAddress(a, b), c.same);
  }
}

}  // namespace
}  // namespace hq::itcp

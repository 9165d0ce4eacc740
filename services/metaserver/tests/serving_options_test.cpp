// The metadata server's command line: what it takes and what it refuses, with the reason.
#include <gtest/gtest.h>

#include <initializer_list>

#include "runtime/testsupport/command_line_run.h"

#include "services/metaserver/serving/server_options.h"

namespace hq::meta {
namespace {

// True when the program goes on with the options; else *error is the reason said.
bool parse(std::initializer_list<const char*> words, ServerOptions* options, std::string* error) {
  // The lambda holds only the options pointer, so whatever the parser stored is in the caller's
  // object once the run has returned.
  hq::testing::CommandLineRun run = hq::testing::runCommandLine(
      "metaserver", {words.begin(), words.end()},
      [options](int argc, char** argv) { return parseServerOptions(argc, argv, options); });
  *error = run.reason;
  // Any status but -1 counts as not going on, 0 included. The reason is copied out in both cases,
  // so a test can print it when the outcome is not the one it expected.
  return run.status == -1;
}

TEST(ServerOptionsTest, ALocalSocketOrATlsPortServesNamedRepositories) {
  ServerOptions options;
  std::string error;
  ASSERT_TRUE(
      parse({"--repository", "Sample=/srv/sample.xml", "--repository", "B=/srv/a=b.xml", "--socket",
             "/run/ms.sock", "--access-file", "/etc/access", "--log-level", "TRACE"},
            &options, &error))
      << error;
  // The lines below index both entries, so a wrong count must end the test here.
  ASSERT_EQ(options.repositories.size(), 2u);
  EXPECT_EQ(options.repositories[0].name, "Sample");
  // The words were B=/srv/a=b.xml: the cut is at the first equals sign, which gives the name B and
  // keeps the second sign in the path.
  EXPECT_EQ(options.repositories[1].path, "/srv/a=b.xml");
  EXPECT_EQ(options.socketPath, "/run/ms.sock");
  EXPECT_EQ(options.logLevel, LogLevel::kTrace);
  // This command line has no --pam-service, so the value is the default.
  EXPECT_EQ(options.pamService, "metaserver");

  // A second, untouched object, so nothing the first command line stored can satisfy the checks
  // below.
  ServerOptions tls;
  ASSERT_TRUE(parse({"--repository", "S=f", "--port", "7001", "--tls-cert", "c", "--tls-key", "k",
                     "--pam-service", "ms", "--pam-confdir", "/etc/ms/pam.d", "--listen-address",
                     "127.0.0.1", "--listen-address", "::1"},
                    &tls, &error))
      << error;
  EXPECT_EQ(tls.port, "7001");
  // A repeated --listen-address adds to the list, in the order given.
  EXPECT_EQ(tls.listenAddresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(tls.pamConfdir, "/etc/ms/pam.d");
}

TEST(ServerOptionsTest, UnusableCommandLinesAreRefusedWithTheReason) {
  // Apart from the fault it is about, a case is given what it needs to get that far: port 70000,
  // above the highest port 65535, comes with a certificate and key so that the TLS rule cannot
  // answer in its place.
  struct Case {
    // The list only points at its words. Being initialized inside the aggregate, its backing array
    // lives as long as cases; a list assigned to it later would dangle.
    std::initializer_list<const char*> words;
    const char* reason;
  } cases[] = {
      {{"--socket", "s"}, "at least one --repository"},
      {{"--repository", "NoFile", "--socket", "s"}, "NAME=FILE"},
      {{"--repository", "=f", "--socket", "s"}, "NAME=FILE"},
      {{"--repository", "Two words=f", "--socket", "s"}, "NAME one word"},
      {{"--repository", "A=f", "--repository", "A=g", "--socket", "s"}, "given twice"},
      {{"--repository", "A=f"}, "either --socket or --port"},
      {{"--repository", "A=f", "--socket", "s", "--port", "1"}, "either --socket or --port"},
      {{"--repository", "A=f", "--port", "7001"}, "over TLS only"},
      {{"--repository", "A=f", "--socket", "s", "--tls-cert", "c"}, "go with --port"},
      {{"--repository", "A=f", "--port", "70000", "--tls-cert", "c", "--tls-key", "k"},
       "not a port"},
      {{"--repository", "A=f", "--socket", "s", "--listen-address", "127.0.0.1"}, "go with --port"},
      {{"--repository", "A=f", "--port", "7001", "--tls-cert", "c", "--tls-key", "k",
        "--listen-address", "localhost"},
       "numeric IPv4 or IPv6 address, not localhost"},
      {{"--repository", "A=f", "--port", "7001", "--tls-cert", "c", "--tls-key", "k",
        "--listen-address", "::1", "--listen-address", "::1"},
       "--listen-address ::1 is given twice"},
      {{"--repository", "A=f", "--socket", "s", "--log-level", "loud"}, "unknown log level"},
      {{"--repository", "A=f", "--socket", "s", "--password", "p"}, "unknown option"},
      {{"--repository", "A=f", "--socket"}, "--socket needs a value"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, or a repository named A left from one case could make the next fail as
    // given twice.
    ServerOptions options;
    std::string error;
    EXPECT_FALSE(parse(c.words, &options, &error)) << c.reason;
    // Only a part of the message is compared, so its other wording may change freely.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace hq::meta

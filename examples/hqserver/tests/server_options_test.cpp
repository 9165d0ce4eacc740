// hqserver's command line: its own options, the launcher's "-NAME [value]" options and the
// server-parameter text, with a clear error for each way they can be wrong.
#include "examples/hqserver/server_options.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace hqserver {
namespace {

struct Parsed {
  bool ok;
  Options options;
  std::string error;
};

Parsed parse(std::initializer_list<const char*> arguments) {
  std::vector<char*> argv{const_cast<char*>("hqserver")};
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  Parsed parsed;
  parsed.ok = parseOptions(static_cast<int>(argv.size()), argv.data(), &parsed.options,
                           &parsed.error);
  return parsed;
}

std::string listed(const std::vector<NamedValue>& list) {
  std::string text;
  for (const NamedValue& entry : list)
    text += "[" + entry.name + (entry.hasValue ? "=" + entry.value : "") + "]";
  return text;
}

TEST(ServerOptions, WhatALauncherPassesIsReadInOrder) {
  Parsed parsed = parse({"--kind", "workspace", "-nologo", "-noterminal", "-objectserver",
                         "-objectserverparms", "protocol=bridge spawned spp=8581 cid=12 cel=none",
                         "-LOCALE", "-x-y", "-SSLCLIENTAUTH", "-appflag", "-appvalue", "v 1"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.kind, "workspace");
  EXPECT_EQ(listed(parsed.options.launchOptions),
            "[nologo][noterminal][objectserver]"
            "[objectserverparms=protocol=bridge spawned spp=8581 cid=12 cel=none]"
            "[locale=-x-y][sslclientauth][appflag][appvalue=v 1]");
  EXPECT_EQ(listed(parsed.options.serverParms),
            "[protocol=bridge][spawned][spp=8581][cid=12][cel=none]");
  EXPECT_EQ(parsed.options.port, 0);
  EXPECT_FALSE(parsed.options.exitCode || parsed.options.hang || parsed.options.ignoreTerm);
}

TEST(ServerOptions, ServerParameterTexts) {
  struct Case {
    const char* text;
    const char* parms;
  };
  const Case cases[] = {
      {"", ""},
      {" threadsmax=10 keepalive=30", "[threadsmax=10][keepalive=30]"},
      {"dnsmatch='a b' resource='' x=", "[dnsmatch=a b][resource=][x=]"},
      {"multiuser port=9000 zellangrunas=client", "[multiuser][port=9000][zellangrunas=client]"},
      {"a=b=c\tlb  recon", "[a=b=c][lb][recon]"},
  };
  for (const Case& c : cases) {
    std::vector<NamedValue> parms;
    std::string error;
    EXPECT_TRUE(parseServerParms(c.text, &parms, &error)) << c.text << ": " << error;
    EXPECT_EQ(listed(parms), c.parms) << c.text;
  }
}

TEST(ServerOptions, TheServedPortComesFromEitherPlace) {
  EXPECT_EQ(parse({"-port", "9000"}).options.port, 9000);
  EXPECT_EQ(parse({"-objectserverparms", "multiuser port=9001"}).options.port, 9001);
  EXPECT_EQ(parse({"-Port", "9002", "-objectserverparms", "port=9002"}).options.port, 9002);
}

TEST(ServerOptions, OwnOptions) {
  Parsed parsed = parse({"--exit", "104", "--ignore-term"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.exitCode, 104);
  EXPECT_TRUE(parsed.options.ignoreTerm);
  EXPECT_TRUE(parse({"--hang"}).options.hang);
  EXPECT_EQ(parse({"--exit", "0"}).options.exitCode, 0);
  EXPECT_TRUE(parse({"--help", "--no-such-option"}).options.help);
}

TEST(ServerOptions, UnusableCommandLinesSayWhy) {
  struct Case {
    std::initializer_list<const char*> arguments;
    const char* error;
  };
  const Case cases[] = {
      {{"--verbose"}, "unknown option --verbose"},
      {{"--kind"}, "--kind needs a value"},
      {{"--kind", "two words"}, "--kind takes one word without blanks or control characters"},
      {{"--kind", ""}, "--kind takes one word without blanks or control characters"},
      {{"--exit", "256"}, "--exit takes a status from 0 to 255, not \"256\""},
      {{"--exit", "-1"}, "--exit takes a status from 0 to 255, not \"-1\""},
      {{"--exit", "1", "--hang"}, "--exit and --hang exclude each other"},
      {{"-objectserverparms"}, "-objectserverparms needs a value"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"-port", "0"}, "the port is a number from 1 to 65535, not \"0\""},
      {{"-port", "70000"}, "the port is a number from 1 to 65535, not \"70000\""},
      {{"-port", "9000", "-objectserverparms", "port=9001"},
       "-port and the server parameter port name different ports"},
      {{"-objectserverparms", "dnsmatch='a b"},
       "server parameter dnsmatch opens a quote it does not close"},
      {{"-objectserverparms", "resource='x' cel=everything 'y'"},
       "a quote outside a value at offset 28"},
      {{"-objectserverparms", "dnsmatch='a'b"},
       "server parameter dnsmatch goes on after its closing quote"},
      {{"-objectserverparms", "=x"}, "a server parameter without a name at offset 0"},
      {{"-objectserverparms", "spp=x"}, "server parameter spp is a number from 1 to 65535, not \"x\""},
      {{"-objectserverparms", "cid=4294967296"},
       "server parameter cid is a number from 0 to 4294967295, not \"4294967296\""},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.arguments);
    EXPECT_FALSE(parsed.ok) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace hqserver

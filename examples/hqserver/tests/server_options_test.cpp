// hqserver's command line: its own options, the launcher's "-NAME [value]" options and the
// server-parameter text, with a clear error for each way they can be wrong.
#include "examples/hqserver/server_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "hq/rux_class_desc.h"

namespace hqserver {
namespace {

// What one parseOptions call leaves behind, held in one value so that a test can read a field
// straight from a temporary, as `parse({"--hang"}).options.hang` does. `ok` has no initial value
// of its own; parse sets it before it returns.
struct Parsed {
  bool ok;
  Options options;
  std::string error;
};

// Puts the program name in front, as main would receive it, so `parse({})` hands over a count of 1
// and an empty command line can be tested. The casts only fit the parameter's type: the words are
// string literals, and writing to them would be undefined.
Parsed parse(std::initializer_list<const char*> arguments) {
  std::vector<char*> argv{const_cast<char*>("hqserver")};
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  Parsed parsed;
  parsed.ok = parseOptions(static_cast<int>(argv.size()), argv.data(), &parsed.options,
                           &parsed.error);
  return parsed;
}

// Flattens a list into one string, so that a single comparison checks names, values, order and
// count together. `hasValue` decides about the "=": "x=" shows as [x=] and a bare "lb" as [lb].
// Nothing is escaped, so a value with blanks or "=" appears as it stands.
std::string listed(const std::vector<NamedValue>& list) {
  std::string text;
  for (const NamedValue& entry : list)
    text += "[" + entry.name + (entry.hasValue ? "=" + entry.value : "") + "]";
  return text;
}

// Names come out in lower case and without their dash, while values keep their spelling. -LOCALE
// takes "-x-y" as its value although it opens with a dash, yet -SSLCLIENTAUTH and -appflag leave
// the dashed word after them to be an option of its own. --kind goes to its own field and must not
// show up among the launch options.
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
  // The server-parameter text is kept twice: whole, as the value of objectserverparms above, and
  // split into its parameters here.
  EXPECT_EQ(listed(parsed.options.serverParms),
            "[protocol=bridge][spawned][spp=8581][cid=12][cel=none]");
  // spp=8581 is the callback port and must not be mistaken for the port to serve. 0 can stand for
  // "no port" because "-port 0" is refused.
  EXPECT_EQ(parsed.options.port, 0);
  EXPECT_FALSE(parsed.options.exitCode || parsed.options.hang || parsed.options.ignoreTerm);
}

// A grid job's argument text writes the options "/NAME value"; a path is still a value of a
// "-NAME" option.
TEST(ServerOptions, GridJobOptionsAreReadLikeTheLaunchersOwn) {
  // Both styles end in the same list, with the leading mark gone from the name. /appflag gets no
  // value because /appvalue opens the next option, whereas the "-5" after /appvalue is a value in
  // spite of its dash.
  Parsed parsed = parse({"/nologo", "/objectserver", "/objectserverparms",
                         "protocol=bridge spawned spp=8581 cid=12 multiuser port=9001 grid",
                         "/appflag", "/appvalue", "-5", "-logdir", "/var/log"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(listed(parsed.options.launchOptions),
            "[nologo][objectserver]"
            "[objectserverparms=protocol=bridge spawned spp=8581 cid=12 multiuser port=9001 grid]"
            "[appflag][appvalue=-5][logdir=/var/log]");
  // One text carries both ports, and each has to reach its own field: port=9001 the served one,
  // spp=8581 the callback.
  EXPECT_EQ(parsed.options.port, 9001);
  EXPECT_EQ(parsed.options.callbackPort, 8581);
}

// Calls parseServerParms directly, without a command line around the text. Blanks and tabs
// separate parameters, and extra ones at the start or in between add no entry. Quotes let a value
// hold blanks and are dropped from it; `resource=''` and `x=` both give an empty value that still
// counts as one. An empty text is valid and gives an empty list.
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
    // Fresh for each text, so that no entry from an earlier case can slip into the list compared.
    std::vector<NamedValue> parms;
    std::string error;
    EXPECT_TRUE(parseServerParms(c.text, &parms, &error)) << c.text << ": " << error;
    EXPECT_EQ(listed(parms), c.parms) << c.text;
  }
}

// The port may come from the option, whose name is matched in any case, or from the server
// parameter. Both may name it as long as they agree, as with 9002 here; 9000 against 9001 is an
// error in UnusableCommandLinesSayWhy.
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
  // --help counts even with an unknown option behind it. Only `help` is looked at here, not `ok`.
  EXPECT_TRUE(parse({"--help", "--no-such-option"}).options.help);
  // What the queue launch passes: the standard options only.
  Parsed queue = parse({"--queue", "-nologo", "-noterminal"});
  ASSERT_TRUE(queue.ok) << queue.error;
  EXPECT_TRUE(queue.options.queue);
  // Neither option sets the other: --queue leaves `leaveWork` false, and --leave-work below leaves
  // `queue` false.
  EXPECT_FALSE(queue.options.leaveWork);
  // A queue server launched without --queue (ZELQUEUE set) may still leave the work.
  Parsed leaving = parse({"--leave-work", "-nologo", "-noterminal"});
  ASSERT_TRUE(leaving.ok) << leaving.error;
  EXPECT_TRUE(leaving.options.leaveWork);
  EXPECT_FALSE(leaving.options.queue);
  // The JMS transport's listener, as the provider URL names it.
  EXPECT_EQ(parse({"--queue", "--jms", "stomp://127.0.0.1:61614"}).options.jmsListener, "127.0.0.1(61614)");
  // The scheme is matched in any case, the closing slash is dropped, and a URL without a port gets
  // 61613. The result is written HOST(PORT), not HOST:PORT.
  EXPECT_EQ(parse({"--jms", "STOMP://broker/"}).options.jmsListener, "broker(61613)");
}

TEST(ServerOptions, ConnectBackAndInetdOptions) {
  // Has to stay an aggregate: brace initialization then keeps the array behind `arguments` alive
  // as long as `cases`. With a constructor taking the list, that array would be gone before the
  // loop reads it.
  struct Case {
    std::initializer_list<const char*> arguments;
    uint16_t callbackPort;
    uint32_t childId;
    uint8_t cbVersion;
    // An empty string is not the same as null: `--report-host ""` gives a host that is present and
    // empty.
    const char* reportHost;  // null: none
    uint8_t refuseClient;
    uint32_t delayMs;
    // Wider than the option's range of 0 to 4294967295, so that -1 can mean "not given" while
    // `--load 0` stays a real load.
    int64_t load;  // -1: none
    bool inetd;
  };
  // The first row pins the defaults, among them version 2 of the Connect Back. The third takes spp
  // and cid at their highest values, 65535 and 4294967295; a cid one higher is refused in
  // UnusableCommandLinesSayWhy. The host with a non-ASCII letter must come through byte for byte.
  const Case cases[] = {
      {{}, 0, 0, 2, nullptr, 0, 0, -1, false},
      {{"-objectserverparms", "protocol=bridge spawned spp=8581 cid=12 cel=none"}, 8581, 12, 2,
       nullptr, 0, 0, -1, false},
      {{"-objectserverparms", "spp=65535 cid=4294967295", "--cb-version", "1", "--load", "7"},
       65535, 4294967295u, 1, nullptr, 0, 0, 7, false},
      {{"--report-host", "h\xc3\xb6st.example", "--refuse-client", "255",
        "--delay-connect-back", "1500"},
       0, 0, 2, "h\xc3\xb6st.example", 255, 1500, -1, false},
      {{"--report-host", "", "--load", "0", "--inetd"}, 0, 0, 2, "", 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.arguments);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const Options& o = parsed.options;
    EXPECT_EQ(o.callbackPort, c.callbackPort);
    EXPECT_EQ(o.childId, c.childId);
    EXPECT_EQ(o.cbVersion, c.cbVersion);
    // Presence is compared first and the text only when both sides have one, so a mismatch is
    // reported as a failure instead of reading an empty optional or a null pointer.
    EXPECT_EQ(o.reportHost.has_value(), c.reportHost != nullptr);
    if (o.reportHost && c.reportHost) {
      EXPECT_EQ(*o.reportHost, c.reportHost);
    }
    EXPECT_EQ(o.refuseClient, c.refuseClient);
    EXPECT_EQ(o.delayConnectBackMs, c.delayMs);
    // Widened before the choice: next to a 32-bit unsigned value, -1 would turn into 4294967295,
    // which is a valid load.
    EXPECT_EQ(o.load ? int64_t(*o.load) : -1, c.load);
    EXPECT_EQ(o.inetd, c.inetd);
  }
}

TEST(ServerOptions, ActivityCallOptions) {
  // Mixed upper and lower case on purpose, since both are accepted in an object id.
  constexpr char kObject[] = "0a1b2c3d-4E5F-6071-8293-A4B5C6D7E8F9";
  struct Case {
    std::initializer_list<const char*> arguments;
    bool clients, processId, userName;
    int64_t cost;  // -1: none
    bool uri;
    // 0 when the option is absent, which is unambiguous because the option itself takes only 1 to
    // 9.
    uint32_t listenParameters;
    // Needs -1 for "none", because port 0 is a value the option accepts.
    int64_t returnPort;  // -1: none
  };
  // After the empty command line and the plain switches come the numeric options at low values,
  // then at their upper limits. The zeros in the third row matter: a cost of 0 and a port of 0
  // were asked for and must not read as absent. The last row also names version 2 outright, since
  // version 1 together with an --lsa- option is refused.
  const Case cases[] = {
      {{}, false, false, false, -1, false, 0, -1},
      {{"--lsa-clients", "--lsa-process-id", "--lsa-client-user-name"}, true, true, true, -1,
       false, 0, -1},
      {{"--lsa-cost", "0", "--lsa-listen-parameters", "2", "--lsa-return-reconnect-port", "0"},
       false, false, false, 0, false, 2, 0},
      {{"--lsa-cost", "2147483647", "--lsa-server-uri", kObject, "--lsa-listen-parameters", "9",
        "--lsa-return-reconnect-port", "65535", "--cb-version", "2"},
       false, false, false, 2147483647, true, 9, 65535},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.arguments);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const ActivityPlan& plan = parsed.options.activity;
    EXPECT_EQ(plan.clients, c.clients);
    EXPECT_EQ(plan.processId, c.processId);
    EXPECT_EQ(plan.clientUserName, c.userName);
    EXPECT_EQ(plan.cost ? int64_t(*plan.cost) : -1, c.cost);
    EXPECT_EQ(plan.serverUriObject.has_value(), c.uri);
    EXPECT_EQ(plan.listenParameters, c.listenParameters);
    EXPECT_EQ(plan.returnReconnectPort ? int64_t(*plan.returnReconnectPort) : -1, c.returnPort);
    // Works because every row that has arguments has at least one --lsa- option. A row holding
    // only other options would need an expectation of its own.
    EXPECT_EQ(plan.any(), c.arguments.size() != 0);
    if (plan.serverUriObject) {
      EXPECT_EQ(*plan.serverUriObject, hq::ruxUuidFromText(kObject));
    }
  }
}

// Digits may be in either case, but the text must be exactly 36 characters with its dashes in
// place. The refused texts are one in braces, one of 35 characters, one of 37, one of the right
// length with a 0 where the first dash belongs, one ending in G, and an empty one.
TEST(ServerOptions, UuidTexts) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", true},
      {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", true},
      {"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", false},
      {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F", false},
      {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F90", false},
      {"0A1B2C3D04E5F-6071-8293-A4B5C6D7E8F9", false},
      {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG", false},
      {"", false},
  };
  for (const Case& c : cases) {
    hq::RuxUuid uuid{};
    EXPECT_EQ(parseUuidText(c.text, &uuid), c.ok) << c.text;
  }
  hq::RuxUuid uuid{};
  ASSERT_TRUE(parseUuidText("00112233-4455-6677-8899-AABBCCDDEEFF", &uuid));
  // The first three fields little-endian, as the runtime lays a UUID out.
  const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  // 00112233-4455-6677 turns into 33 22 11 00 55 44 77 66, while 8899-AABBCCDDEEFF keeps its
  // written order. The table above checks only acceptance and would not notice bytes in the wrong
  // place.
  EXPECT_EQ(std::memcmp(uuid.bytes, expected, 16), 0);
}

// Each message is compared whole, so a change of wording in the parser has to be made here as
// well.
TEST(ServerOptions, UnusableCommandLinesSayWhy) {
  struct Case {
    std::initializer_list<const char*> arguments;
    const char* error;
  };
  // Many number rows lie just past a limit, such as 256 for a status or 65536 for a port. Offsets
  // count from 0 within the parameter text: `resource='x'` fills 0 to 11, `cel=everything` 13 to
  // 26, and the stray quote stands at 28. Of the two refused hosts, one has a byte that never
  // occurs in UTF-8 and the other an encoded surrogate, which UTF-8 excludes. `--queue --exit 0`
  // fails like any other status, so a given 0 differs from no --exit.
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
      {{"-objectserverparms", "spp=8581"},
       "server parameter spp comes with cid, the launch's child id"},
      {{"--cb-version", "3"}, "--cb-version takes 1 or 2, not \"3\""},
      {{"--cb-version", "0"}, "--cb-version takes 1 or 2, not \"0\""},
      {{"--cb-version"}, "--cb-version needs a value"},
      {{"--refuse-client", "256"}, "--refuse-client takes a byte from 0 to 255, not \"256\""},
      {{"--delay-connect-back", "-5"},
       "--delay-connect-back takes milliseconds from 0 to 4294967295, not \"-5\""},
      {{"--load", "4294967296"},
       "--load takes a number from 0 to 4294967295, not \"4294967296\""},
      {{"--report-host", "\xff"}, "--report-host takes UTF-8 text"},
      {{"--report-host", "\xed\xa0\x80"}, "--report-host takes UTF-8 text"},
      {{"--lsa-cost", "-1"}, "--lsa-cost takes a number from 0 to 2147483647, not \"-1\""},
      {{"--lsa-cost", "2147483648"},
       "--lsa-cost takes a number from 0 to 2147483647, not \"2147483648\""},
      {{"--lsa-cost"}, "--lsa-cost needs a value"},
      {{"--lsa-server-uri", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F"},
       "--lsa-server-uri takes an object id of 36 hexadecimal digits with dashes, not "
       "\"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F\""},
      {{"--lsa-listen-parameters", "0"},
       "--lsa-listen-parameters takes a count from 1 to 9, not \"0\""},
      {{"--lsa-listen-parameters", "10"},
       "--lsa-listen-parameters takes a count from 1 to 9, not \"10\""},
      {{"--lsa-return-reconnect-port", "65536"},
       "--lsa-return-reconnect-port takes a port from 0 to 65535, not \"65536\""},
      {{"--lsa-clients", "--cb-version", "1"},
       "the --lsa- options need a hatcher that registers the server (--cb-version 2)"},
      {{"--queue", "--inetd"}, "--queue excludes --inetd, --exit, --hang and a Connect Back"},
      {{"--queue", "--exit", "0"}, "--queue excludes --inetd, --exit, --hang and a Connect Back"},
      {{"--queue", "--hang"}, "--queue excludes --inetd, --exit, --hang and a Connect Back"},
      {{"--queue", "-objectserverparms", "spp=8581 cid=3"},
       "--queue excludes --inetd, --exit, --hang and a Connect Back"},
      {{"--queue", "-port", "9000"}, "a queue server serves no port"},
      {{"--leave-work", "-port", "9000"},
       "--leave-work is for a queue server: it excludes a client, a port and a Connect Back"},
      {{"--leave-work", "--inetd"},
       "--leave-work is for a queue server: it excludes a client, a port and a Connect Back"},
      {{"--leave-work", "-objectserverparms", "spp=8581 cid=3"},
       "--leave-work is for a queue server: it excludes a client, a port and a Connect Back"},
      {{"--jms", "stomp://h:1", "-port", "9000"},
       "--jms is for a queue server: it excludes a client, a port and a Connect Back"},
      {{"--jms", "stomp+ssl://h:1"},
       "--jms takes a STOMP listener's URL, stomp://HOST[:PORT], not \"stomp+ssl://h:1\""},
      {{"--jms", "stomp://h:0"}, "--jms takes a STOMP listener's URL, stomp://HOST[:PORT], not \"stomp://h:0\""},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.arguments);
    // Prints the expected message because it tells which row failed; the arguments themselves are
    // not shown.
    EXPECT_FALSE(parsed.ok) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace hqserver

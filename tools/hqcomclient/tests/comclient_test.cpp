// hqcomclient's parts: its command line, finding a method in a type library, the arguments read
// as the parameters' types and the lines it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hq/com/com_safearray.h"
#include "hq/com/com_strings.h"
#include "runtime/testsupport/command_line_run.h"
#include "tools/hqcomclient/com_argument_text.h"
#include "tools/hqcomclient/com_member_lookup.h"
#include "tools/hqcomclient/com_value_text.h"
#include "tools/hqcomclient/comclient_options.h"

namespace hqcomclient {
namespace {

namespace com = hq::com;

// True when the program goes on with the options.
bool parse(std::vector<std::string> words, ComClientOptions* options) {
  // The lambda's return value comes back as `status`, and `options` is filled in on the way, so a
  // test can look at it after a true result.
  return hq::testing::runCommandLine("hqcomclient", std::move(words), [options](int argc, char** argv) {
           return parseComClientLine(argc, argv, options);
         }).status == -1;
}

TEST(ComClientOptions, TheFirstWordThatIsNoOptionIsTheMethodAndTheRestItsArguments) {
  ComClientOptions options;
  // The second --ldif follows the method, so it must stay a plain argument and leave the "h.ldif"
  // read earlier untouched. "a,b" stays one word here, as splitting at commas comes only when an
  // argument is read by its type.
  ASSERT_TRUE(parse({"--ldif", "h.ldif", "--com-trace", "2", "--events", "GetRedirectInstance",
                     "--ldif", "a,b"},
                    &options));
  EXPECT_EQ(options.host.ldif, "h.ldif");
  EXPECT_EQ(options.comTrace, 2u);
  EXPECT_TRUE(options.events);
  EXPECT_EQ(options.method, "GetRedirectInstance");
  EXPECT_EQ(options.arguments, (std::vector<std::string>{"--ldif", "a,b"}));

  ComClientOptions watch;
  // --events alone is enough to go on, and the method then stays empty.
  ASSERT_TRUE(parse({"--events"}, &watch));
  EXPECT_TRUE(watch.method.empty());
}

TEST(ComClientOptions, UnusableLinesAreRefused) {
  // Each line must end the program at once. The check is only that the status is not -1, so help
  // and a usage error count alike.
  const std::vector<std::vector<std::string>> cases = {
      {},                                        // neither a method nor --events
      {"--ldif", "h.ldif"},                      // the same
      {"--com-trace", "3", "Ping"},              // levels 0 to 2
      {"--com-trace"},                           // no level
      {"--nonsense", "Ping"},                    // an option of nobody's
      {"--ldif", "a", "--ldap", "ldap://x/", "Ping"},  // srvhatch's own rules hold too
      {"--send-timeout", "0", "Ping"},
      {"-h", "--ldif", "h.ldif"},                // help, not a method: nothing is started
  };
  for (const auto& words : cases) {
    // Fresh options for each case, so that a method or flag left by one line cannot satisfy the
    // next.
    ComClientOptions options;
    EXPECT_FALSE(parse(words, &options)) << testing::PrintToString(words);
  }
}

// The one parameter is an output, so a caller gives no arguments and comInputCount is 0.
constexpr com::ComParamDesc kNoParams[] = {{"retval", com::VT_BSTR, com::PARAMFLAG_FOUT | com::PARAMFLAG_FRETVAL}};
// Two inputs and one output: PARAMFLAG_FOUT on the last keeps it out of the input count.
constexpr com::ComParamDesc kTwoInputs[] = {{"name", com::VT_BSTR},
                                            {"count", com::VT_I4},
                                            {"found", com::VT_BOOL, com::PARAMFLAG_FOUT}};
constexpr com::ComMemberDesc kFirst[] = {{"Ping", 0x60020000, com::ComMemberKind::kMethod, kNoParams}};
// Repeats Ping with the same member id, as a later interface version does, and adds Find.
constexpr com::ComMemberDesc kSecond[] = {{"Ping", 0x60020000, com::ComMemberKind::kMethod, kNoParams},
                                          {"Find", 0x60020001, com::ComMemberKind::kMethod, kTwoInputs}};
// The order matters: findComMember keeps the last match, so the newer Test_1_1 must follow
// Test_1_0.
constexpr com::ComTypeInfoDesc kTypes[] = {
    {"Test_1_0", com::guidFromText("00000000-0000-0000-0000-000000000001"), kFirst},
    {"Test_1_1", com::guidFromText("00000000-0000-0000-0000-000000000002"), kSecond}};
constexpr com::ComTypeLibDesc kLibrary{com::guidFromText("00000000-0000-0000-0000-0000000000AA"), 1, 0,
                                       "Test", kTypes};

TEST(ComMemberLookup, NamesAreCaselessAndTheNewestInterfaceHasTheMember) {
  // Both interfaces have Ping, so comparing the type's address with kTypes[1] shows which of the
  // two was chosen.
  ComMemberFound ping = findComMember(kLibrary, "PING");
  ASSERT_NE(ping.member, nullptr);
  EXPECT_EQ(ping.type, &kTypes[1]);
  // A shorter and a longer name: without the length comparison "Pin" would match the first three
  // letters of "Ping".
  EXPECT_EQ(findComMember(kLibrary, "Pin").member, nullptr);
  EXPECT_EQ(findComMember(kLibrary, "Pings").member, nullptr);
  EXPECT_EQ(comInputCount(*findComMember(kLibrary, "find").member), 2u);
  EXPECT_EQ(comInputCount(kFirst[0]), 0u);
}

// One argument text read as a parameter of type `vt`; `ok` tells whether the reading must succeed,
// and `shown` is compared only when it does.
struct ArgumentCase {
  com::VARTYPE vt;
  const char* text;
  bool ok;
  const char* shown;  // the value's lines joined by '|', as hqcomclient would print it
};

TEST(ComArgumentValue, TextsBecomeValuesOfTheParametersTypes) {
  const ArgumentCase cases[] = {
      {com::VT_BSTR, "caf\xc3\xa9", true, "caf\xc3\xa9"},
      {com::VT_BSTR, "\xff", false, ""},
      {com::VT_I4, "-42", true, "-42"},
      {com::VT_I4, "4x", false, ""},
      {com::VT_I4, "4294967296", false, ""},
      {com::VT_I8, "-9007199254740993", true, "-9007199254740993"},
      {com::VT_BOOL, "true", true, "true"},
      {com::VT_BOOL, "0", true, "false"},
      {com::VT_ARRAY | com::VT_BSTR, "a,b\\,c,\\\\", true, "a|b,c|\\"},
      {com::VT_ARRAY | com::VT_BSTR, "", true, ""},
      {com::VT_ARRAY | com::VT_BSTR, "a\\b", false, ""},
      {com::VT_ARRAY | com::VT_I4, "1,2", true, "1|2"},
      {com::VT_ARRAY | com::VT_I4, "1,x", false, ""},
      {com::VT_UNKNOWN, "null", true, "null"},
      {com::VT_UNKNOWN, "0x1234", false, ""},
  };
  for (const ArgumentCase& each : cases) {
    SCOPED_TRACE(each.text);
    com::ComVariant value;
    std::string error;
    ASSERT_EQ(comArgumentValue({"p", each.vt}, each.text, &value, &error), each.ok) << error;
    if (!each.ok) {
      EXPECT_FALSE(error.empty());
      // A failed reading must leave the value empty, even for "1,x", whose first element is
      // readable.
      EXPECT_EQ(value.vt, com::VT_EMPTY);
      continue;
    }
    EXPECT_EQ(value.vt, each.vt);
    std::string joined;
    // Reads the value back through comValueLines, so the test covers the way from text to value
    // and to text again.
    for (const std::string& line : comValueLines(value)) joined += (joined.empty() ? "" : "|") + line;
    EXPECT_EQ(joined, each.shown);
  }
}

// Builds a one-dimensional array of strings with lower bound 0. The caller owns the result; the
// test below hands it to a ComVariant.
com::SAFEARRAY* texts(std::initializer_list<const char16_t*> elements) {
  com::SAFEARRAY* array = com::SafeArrayCreateVector(com::VT_BSTR, 0, static_cast<com::ULONG>(elements.size()));
  com::LONG index = 0;
  for (const char16_t* element : elements) {
    com::ComString text(element);
    // SafeArrayPutElement stores its own copy of the string, so `text` may go at the end of each
    // turn.
    com::SafeArrayPutElement(array, &index, text.get());
    ++index;
  }
  return array;
}

TEST(ComOutputLines, OneOutputBareSeveralNamedAndAnArrayOneElementALine) {
  com::ComVariant servers, count, day;
  servers.vt = com::VT_ARRAY | com::VT_BSTR;
  // The line break inside the second element checks that a value cannot spread over two output
  // lines.
  servers.parray = texts({u"workspace1", u"line\nbreak"});
  count.vt = com::VT_I4;
  count.lVal = 7;
  day.vt = com::VT_DATE;
  day.date = 25569.5;  // 1970-01-01 12:00 UTC

  // A lone output loses its name and its indexes, even when it is an array.
  EXPECT_EQ(comOutputLines({{"names", &servers}}), (std::vector<std::string>{"workspace1", "line?break"}));
  // With several outputs each line carries its name, in the order given, and only the array's
  // lines have an index.
  EXPECT_EQ(comOutputLines({{"count", &count}, {"names", &servers}, {"when", &day}}),
            (std::vector<std::string>{"count=7", "names[0]=workspace1", "names[1]=line?break",
                                      "when=1970-01-01T12:00:00.000Z"}));
  // An event's values have no names: a blank stands before each value, and " | " only between
  // elements of the same array.
  EXPECT_EQ(comEventLine("EventLogged", {&count, &servers}), "EventLogged 7 workspace1 | line?break");
}

TEST(ComFailureText, TheHresultInHexThenTheDescription) {
  // Without a description there is no colon after the number. The cast is needed because the
  // literal does not fit a signed 32-bit HRESULT.
  EXPECT_EQ(comFailureText(static_cast<com::HRESULT>(0x80020006), ""), "hresult 0x80020006");
  // E_FAIL is 0x80004005, and the tab in the description becomes "?" as it does in a value.
  EXPECT_EQ(comFailureText(com::E_FAIL, "no\tway"), "hresult 0x80004005: no?way");
}

}  // namespace
}  // namespace hqcomclient

/*
 * Checks the text hqcall prints for the results of a call. dateTimeText writes seconds as a UTC
 * date, outputLines lays out the output values of one call, and failureText describes a call that
 * failed. The small builders below make outputs as the proxy would deliver them, each tied to a
 * parameter descriptor that supplies its name. Expected lines are compared exactly, blanks
 * included, since the alignment is part of what is tested.
 */
#include "tools/hqcall/call_output.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/hqcall/argument_text.h"
#include "tools/hqcall/date_time_text.h"
#include "tools/hqcall/tests/uuid_text.h"

namespace hqcall {
namespace {

using namespace hq;
using transport::ProxyOutput;
using wire::CallValue;
using wire::WireElements;
using Lines = std::vector<std::string>;

// Parameters live as long as the outputs that point at them.
const RuxParamDesc kClients{" clients=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING};
// The names are written as for a trace, with a blank before and = after. The expected headers show
// that outputLines drops both: " clientHosts=" is printed as clientHosts.
const RuxParamDesc kHosts{" clientHosts=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING};
const RuxParamDesc kTimes{" enterTimes=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_DATE_TIME};
const RuxParamDesc kIds{" serverIDs=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_UUID};
const RuxParamDesc kServer{" serverID=", RUX_ARG_STRING_OUT};
const RuxParamDesc kPort{" port=", RUX_ARG_I32_OUT};
// The name of this parameter appears in no expected line, because an array that is the only output
// is printed without a header.
const RuxParamDesc kLogCfg{" retval=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_LOG_CONFIG};

// The address of param is kept in the result, so a temporary passed here would leave a dangling
// pointer; pass one of the constants above.
ProxyOutput texts(const RuxParamDesc& param, std::vector<std::u16string> elements) {
  return {&param, {RUX_ARG_ARRAY_OUT, std::optional<WireElements>(std::move(elements))}};
}
// The element type has to fit the array kind of the parameter: double for RUX_ARRAY_DATE_TIME
// here, RuxUuid for RUX_ARRAY_UUID in ids, u16string for text. That is why times and ids fix their
// parameter instead of taking one.
ProxyOutput times(std::vector<double> elements) {
  return {&kTimes, {RUX_ARG_ARRAY_OUT, std::optional<WireElements>(std::move(elements))}};
}
ProxyOutput ids(std::vector<RuxUuid> elements) {
  return {&kIds, {RUX_ARG_ARRAY_OUT, std::optional<WireElements>(std::move(elements))}};
}

// Rounding comes before the split into fields: 951868799.9996 becomes 951868800.000, which is
// already 1 March. Negative values are split downward: -86400.5 is 0.5 seconds after the whole
// second -86401, so it ends in 59.500 and not in a negative fraction. The first moment of year 0
// and the last millisecond of year 9999 are still dates; one step beyond either is printed as a
// plain number, as are infinities and NaN.
TEST(HqcallDateTimes, SecondsSince1970AreIso8601InUtc) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1797316200.123, "2026-12-15T06:30:00.123Z"},
      {951868799.0, "2000-02-29T23:59:59.000Z"},
      // Rounded to the nearest millisecond, carrying into the minute, hour and day.
      {0.0004, "1970-01-01T00:00:00.000Z"},
      {0.0006, "1970-01-01T00:00:00.001Z"},
      {951868799.9996, "2000-03-01T00:00:00.000Z"},
      // Before 1970 the fraction still counts forward from the whole second before.
      {-0.001, "1969-12-31T23:59:59.999Z"},
      {-86400.5, "1969-12-30T23:59:59.500Z"},
      {-62167219200.0, "0000-01-01T00:00:00.000Z"},
      {253402300799.999, "9999-12-31T23:59:59.999Z"},
      // No date of four-digit years: the number as it came.
      {253402300800.0, "253402300800"},
      {-62167219200.5, "-62167219200.5"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {NAN, "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(dateTimeText(c.seconds), c.text) << c.seconds;
}

TEST(HqcallOutputs, ArraysOfOneCallAreIndexAlignedColumns) {
  struct Case {
    const char* name;
    std::vector<ProxyOutput> outputs;
    Lines lines;
  } cases[] = {
      {"a single array: one element a line, no header",
       {texts(kClients, {u"alice", u"bob"})},
       {"alice", "bob"}},
      {"a single date-time array",
       {times({1797316200.5})},
       {"2026-12-15T06:30:00.500Z"}},
      {"a logging configuration: LOGGER=LEVEL, an inheriting logger with nothing after =",
       {{&kLogCfg, {RUX_ARG_ARRAY_OUT, std::optional<WireElements>(std::vector<wire::LogConfigPair>{
                                            {u"App.ServerHatcher", u"DEBUG"}, {u"Rux", u""}})}}},
       {"App.ServerHatcher=DEBUG", "Rux="}},
      {"the client list: one client a row",
       {texts(kClients, {u"alice", u"root"}), texts(kHosts, {u"local", u"127.0.0.1:40312"}),
        times({1797316200.123, 1797316260.0})},
       {"clients  clientHosts      enterTimes",
        "alice    local            2026-12-15T06:30:00.123Z",
        "root     127.0.0.1:40312  2026-12-15T06:31:00.000Z"}},
      {"an empty cell keeps the columns in place; the last one leaves no blanks",
       {texts(kClients, {u"", u"wide name"}),
        ids({uuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"), uuid("00000000-0000-0000-0000-000000000000")}),
        texts(kHosts, {u"h", u""})},
       {"clients    serverIDs                             clientHosts",
        "           0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9  h",
        "wide name  00000000-0000-0000-0000-000000000000"}},
      {"a shorter array leaves its cells empty",
       {texts(kClients, {u"a", u"b", u"c"}), texts(kHosts, {u"x"})},
       {"clients  clientHosts", "a        x", "b", "c"}},
      {"empty arrays: the header only",
       {texts(kClients, {}), texts(kHosts, {}), times({})},
       {"clients  clientHosts  enterTimes"}},
      {"width counts characters, not bytes",
       {texts(kClients, {u"h\u00e9h\u00e9h\u00e9h\u00e9", u"x"}), texts(kHosts, {u"1", u"2"})},
       {"clients   clientHosts", "h\xc3\xa9h\xc3\xa9h\xc3\xa9h\xc3\xa9  1", "x         2"}},
      {"a peer's line break cannot make a row of its own",
       {texts(kClients, {u"a\nfake row", u"b\x1b[2J"}), texts(kHosts, {u"h1", u"h2"})},
       {"clients     clientHosts", "a?fake row  h1", "b?[2J       h2"}},
      {"single values as name=value before the columns",
       {{&kServer, {RUX_ARG_STRING_OUT, std::optional<std::u16string>(u"ws-2")}},
        {&kPort, {RUX_ARG_I32_OUT, int32_t(18591)}}, texts(kClients, {u"a"}),
        texts(kHosts, {u"b"})},
       {"serverID=ws-2", "port=18591", "clients  clientHosts", "a        b"}},
      {"single values only",
       {{&kServer, {RUX_ARG_STRING_OUT, std::optional<std::u16string>()}},
        {&kPort, {RUX_ARG_I32_OUT, int32_t(-1)}}},
       {"serverID=", "port=-1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(outputLines(c.outputs), c.lines) << c.name;
}

// The parts come in a fixed order: status, then for an exception its name, identifier and code,
// then the text after a colon. Parts that are not there are left out together with their
// separators.
TEST(HqcallOutputs, AFailureNamesItsStatusAndAnExceptionItsIdCodeAndText) {
  static const RuxExceptionDesc kNotRunning{
      3, "ruxServerNotRunning", ruxUuidFromText("902BF019-2014-45C9-897A-69E0CD79886D"),
      0x80047069, kRuxAnySlot, 0x803fe411};
  transport::ProxyResult refused;
  // A status for which no name is expected: it is padded to eight hex digits and nothing follows,
  // as there is no error text either.
  refused.status = 6;
  EXPECT_EQ(failureText(refused), "status 0x00000006");
  transport::ProxyResult unsupported;
  // A status with a known name shows it in brackets after the number, so both the number and the
  // name can be searched for.
  unsupported.status = 0x803fc004;
  unsupported.errorText = u"not built";
  EXPECT_EQ(failureText(unsupported), "status 0x803fc004 (HQ_E_NOT_SUPPORTED): not built");
  transport::ProxyResult raised;
  raised.status = wire::kExceptionStatus;
  raised.exceptionId = kNotRunning.id;
  raised.exceptionCode = 0x80047069;
  raised.exceptionText = u"The server cannot be paused.";
  // The name in the text comes from this descriptor, while the identifier and the code are fields
  // of the result itself, which is why they survive when the descriptor is cleared below.
  raised.exception = &kNotRunning;
  EXPECT_EQ(failureText(raised),
            "status 0xffffffff; exception ruxServerNotRunning 902BF019-2014-45C9-897A-69E0CD79886D"
            " code 0x80047069: The server cannot be paused.");
  raised.exception = nullptr;  // an identifier the interface does not declare
  // Without a text the line has to end at the code, with no colon left over.
  raised.exceptionText.reset();
  EXPECT_EQ(failureText(raised),
            "status 0xffffffff; exception 902BF019-2014-45C9-897A-69E0CD79886D code 0x80047069");
}

}  // namespace
}  // namespace hqcall

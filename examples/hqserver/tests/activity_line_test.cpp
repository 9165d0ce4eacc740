// The line hqserver writes for each answer of the hatcher's LaunchedServerActivity: the method,
// the status, and the value the answer carries, kept to one line.
#include "examples/hqserver/activity_line.h"

#include <gtest/gtest.h>

#include "platform/rux/wire/wire_limits.h"

namespace hqserver {
namespace {

using hq::transport::ProxyResult;
using hq::wire::CallValue;
using hq::wire::WireElements;

// A result with the given wire status and at most one output. The output's first field stays null,
// so the expected text after the status can come only from the value itself.
ProxyResult answered(uint32_t status, std::optional<CallValue> output = std::nullopt) {
  ProxyResult result;
  result.status = status;
  if (output) result.outputs.push_back({nullptr, std::move(*output)});
  return result;
}

// A null string (nullopt) and an empty one are different values on the wire, yet the cases below
// expect the same of both: the line ends after the status, with no trailing blank.
CallValue text(std::optional<std::u16string> value) {
  return {hq::RUX_ARG_STRING_OUT, std::move(value)};
}

// Null and empty differ here: a null array adds nothing to the line, while two empty strings still
// show their separator, "|".
CallValue strings(std::optional<std::vector<std::u16string>> elements) {
  std::optional<WireElements> value;
  if (elements) value = WireElements(std::move(*elements));
  return {hq::RUX_ARG_ARRAY_OUT, std::move(value)};
}

TEST(ActivityLine, EachAnswerIsOneLine) {
  constexpr hq::RuxExceptionDesc kUsed{13, "ruxListenParameterAccessError", {}, 0x8004706a};
  // With a descriptor the line carries the exception's name and code; the undeclared one below has
  // no descriptor, so its code stands alone.
  ProxyResult raised = answered(hq::wire::kExceptionStatus);
  raised.exception = &kUsed;
  raised.exceptionCode = 0x8004706a;
  ProxyResult undeclared = answered(hq::wire::kExceptionStatus);
  undeclared.exceptionCode = 0x80047001;
  struct Case {
    const char* method;
    hq::Status callStatus;
    ProxyResult result;
    const char* line;
  };
  // The user name case shows the conversion: the o with umlaut becomes its two UTF-8 bytes, while
  // the line feed and the tab each become '?', so one answer cannot spread over two lines. In the
  // last case the call itself failed, so its status replaces the answer's 0 and the output
  // "ignored" is left out.
  const Case cases[] = {
      {"ClientIn", hq::HQ_OK, answered(0), "lsa ClientIn 0x00000000"},
      {"Cost", hq::HQ_OK, answered(0x803fe10c), "lsa Cost 0x803fe10c"},
      {"GetServerURI", hq::HQ_OK,
       answered(0, text(u"rux://h:7001?servername=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")),
       "lsa GetServerURI 0x00000000 rux://h:7001?servername=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
      {"GetServerURI", hq::HQ_OK, answered(0x803fe0c7, text(std::nullopt)),
       "lsa GetServerURI 0x803fe0c7"},
      {"GetClientUserName", hq::HQ_OK, answered(0, text(u"")), "lsa GetClientUserName 0x00000000"},
      {"GetClientUserName", hq::HQ_OK, answered(0, text(u"J\u00f6rg\nx\ty")),
       "lsa GetClientUserName 0x00000000 J\xc3\xb6rg?x?y"},
      {"GetListenParameters", hq::HQ_OK, answered(0, strings({{u"", u""}})),
       "lsa GetListenParameters 0x00000000 |"},
      {"GetListenParameters", hq::HQ_OK, answered(0, strings({{u"second", u"first"}})),
       "lsa GetListenParameters 0x00000000 second|first"},
      {"GetListenParameters", hq::HQ_OK, answered(0, strings(std::nullopt)),
       "lsa GetListenParameters 0x00000000"},
      {"GetListenParameters", hq::HQ_OK, raised,
       "lsa GetListenParameters 0xffffffff exception ruxListenParameterAccessError 0x8004706a"},
      {"GetServerURI", hq::HQ_OK, undeclared, "lsa GetServerURI 0xffffffff exception 0x80047001"},
      {"ReturnReconnectPort", hq::HQ_E_TIMEOUT, answered(0, text(u"ignored")),
       "lsa ReturnReconnectPort 0x803fc006"},
  };
  // The expected line is added to the message so that a failing case identifies itself, and the
  // remaining cases still run.
  for (const Case& c : cases)
    EXPECT_EQ(activityLine(c.method, c.callStatus, c.result), c.line) << c.line;
}

}  // namespace
}  // namespace hqserver

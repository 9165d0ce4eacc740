/*
 * Checks that eventLine makes exactly one line of an event: its name, then its values in order
 * with one blank between them. The builders make values of the three argument kinds used here, a
 * UUID, a string and an array of strings. Text that comes from a peer must not be able to break
 * the line or steer the terminal.
 */
#include "tools/hqcall/event_lines.h"

#include <gtest/gtest.h>

#include "tools/hqcall/tests/uuid_text.h"

namespace hqcall {
namespace {

using hq::wire::CallValue;
using hq::wire::WireElements;

// The text may be in braces and lower case, as in the first case below; the expected line has the
// plain upper-case form either way.
CallValue uuidValue(const char* text) { return {hq::RUX_ARG_UUID, uuid(text)}; }
CallValue text(std::u16string value) {
  return {hq::RUX_ARG_STRING, std::optional<std::u16string>(std::move(value))};
}
CallValue texts(std::vector<std::u16string> lines) {
  return {hq::RUX_ARG_ARRAY, std::optional<WireElements>(std::move(lines))};
}

// Empty values keep their separator, so the position of what follows does not shift: an empty
// first value gives two blanks, and an empty array leaves a blank at the end. Array elements are
// joined by " | ". Each control character, 0x7f among them, becomes a single ?.
TEST(HqcallEventLines, EachEventIsOneLineOfItsValues) {
  struct Case {
    const char* event;
    std::vector<CallValue> values;
    const char* line;
  } cases[] = {
      {"ServerStart", {uuidValue("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}")},
       "ServerStart 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
      {"ServerEnd", {uuidValue("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")},
       "ServerEnd 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
      {"ServerFailed", {text(u"WS"), text(u"workspace1")}, "ServerFailed WS workspace1"},
      // The logical server is empty when the configuration changed meanwhile.
      {"ServerFailed", {text(u""), text(u"workspace1")}, "ServerFailed  workspace1"},
      {"EventLogged", {text(u"App.Srv"), text(u"WARN"), texts({u"first", u"second", u"th\u00e9"})},
       "EventLogged App.Srv WARN first | second | th\xc3\xa9"},
      {"EventLogged", {text(u"App.Srv"), text(u"INFO"), texts({})}, "EventLogged App.Srv INFO "},
      // A peer's line break or terminal escape cannot make a second line or reach the terminal.
      {"ServerFailed", {text(u"WS\nServerStart x"), text(u"a\x1b[2Jb\r")},
       "ServerFailed WS?ServerStart x a?[2Jb?"},
      {"EventLogged", {text(u"n"), text(u"l"), texts({u"one\ntwo", u"\x7f"})},
       "EventLogged n l one?two | ?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eventLine(c.event, c.values), c.line);
  }
}

}  // namespace
}  // namespace hqcall

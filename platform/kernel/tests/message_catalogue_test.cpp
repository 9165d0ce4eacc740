// The catalogue as operators read it: every row says something, and the formats of the messages
// the code posts take exactly the arguments their callers pass.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "hq/status.h"

namespace hq {
namespace {

// How many arguments a format takes: one per conversion, one more per '*'.
int argumentCount(const char16_t* format) {
  int count = 0;
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') continue;
    if (*++p == u'%') continue;
    for (; *p && std::u16string_view(u"sduxXpfc").find(*p) == std::u16string_view::npos; ++p)
      if (*p == u'*') ++count;
    if (!*p) return -1;  // a directive without its conversion
    ++count;
  }
  return count;
}

TEST(MessageCatalogue, EveryRowHasASentenceRatherThanItsName) {
  for (const StatusRow& row : kStatusRows) {
    std::u16string text(row.text);
    EXPECT_NE(text, std::u16string(row.name, row.name + std::char_traits<char>::length(row.name)))
        << row.name;
    EXPECT_GE(argumentCount(row.text), 0) << row.name;
  }
}

// Messages posted or logged with arguments somewhere in the tree, with the number of arguments
// their callers pass (a counted text is two: its length and the text).
TEST(MessageCatalogue, FormatsTakeTheArgumentsTheirCallersPass) {
  struct Case {
    Status id;
    int arguments;
  };
  const Case cases[] = {
      {SHTC_E_CONNECTION_SETUP, 3},  // protocol name, connection id, port
      {SHTC_E_REFRESH_506, 1},       // the failure's status
      {SHTC_E_REFRESH_507, 0},      {SHTC_E_REFRESH_508, 0}, {SHTC_E_REFRESH_509, 0},
      {HQ_MSG_CONNECTION_400, 3},   // an empty counted text and the connection id
      {HQ_MSG_ARM_START, 2},        {HQ_MSG_ARM_STOP, 2},
      {HQ_MSG_OPTSET_GROUP, 3},     {HQ_MSG_OPTSET_OPTION, 3}, {HQ_MSG_OPTSET_VALUE, 3},
      {HQ_E_NOMEM, 0},              {HQ_E_INVALID_ARG, 0},   {HQ_E_OUT_OF_RANGE, 0},
      {HQ_E_EXT_INCOMPATIBLE, 0},
  };
  for (const Case& c : cases) {
    const StatusRow* row = statusRowFind(c.id);
    ASSERT_NE(row, nullptr) << std::hex << c.id;
    EXPECT_EQ(argumentCount(row->text), c.arguments) << row->name;
  }
}

}  // namespace
}  // namespace hq

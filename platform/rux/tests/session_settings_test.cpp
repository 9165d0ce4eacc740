/*
 * Puts session settings into the shared runtime and reads them back through the session of a call
 * context. Where a test needs particular settings it calls set before contextOf, so the session it
 * opens already sees them. Host names, the security mode and options are looked up by index or
 * name, and a missing entry shows as a null pointer. The settings outlive a single test, which is
 * why the fixture clears them on the way out.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/rux/session_settings.h"
#include "runtime/tokenizer/option_token.h"
#include "platform/rux/tests/runtime_fixture.h"

namespace hq {
namespace {

// Turns the null answer for an index without a name into "(none)", so a failed check prints text
// instead of crashing on a null pointer.
std::u16string nameAt(RuxSession* session, uint32_t index) {
  uint32_t length = 0;
  const char16_t* text = session->localHostName(index, &length);
  return text ? std::u16string(text, length) : u"(none)";
}

class SessionSettingsTest : public testing::RuntimeFixture {
 protected:
  void TearDown() override {
    // The settings sit in the runtime and not in the fixture. Left in place, they would reach the
    // next test, and the one that expects the machine name would find these names instead.
    rux::runtime().sessionSettings.set({});
    RuntimeFixture::TearDown();
  }
};

// Two hatchers on one machine are told apart by the names their sessions report.
TEST_F(SessionSettingsTest, SessionsReportTheGivenHostNamesPrimaryFirst) {
  RuxSessionSettings settings;
  settings.hostNames = {u"peer-a", u"peer-a.example"};
  settings.securityMode = 1;
  settings.options = {{u"DNSMATCH", u"peer-a.lan"}, {u"DNSNAME", u"1"}};
  ASSERT_EQ(rux::runtime().sessionSettings.set(settings), HQ_OK);
  CallCtx ctx = contextOf("alice");
  ASSERT_EQ(ctx.session->localHostNameCount(), 2u);
  EXPECT_EQ(nameAt(ctx.session, 0), u"peer-a");
  EXPECT_EQ(nameAt(ctx.session, 1), u"peer-a.example");
  EXPECT_EQ(nameAt(ctx.session, 2), u"(none)");
  EXPECT_EQ(ctx.session->securityMode(), 1u);
  uint32_t length = 0;
  // The option was set as DNSMATCH and is asked for in lower case, so the lookup has to ignore
  // case. The 8 is the name's length in characters.
  const char16_t* match = ctx.session->option(u"dnsmatch", 8, &length);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(std::u16string(match, length), u"peer-a.lan");
  // length still holds 10 from "peer-a.lan", so the zero checked next shows that a failed lookup
  // writes the length too.
  EXPECT_EQ(ctx.session->option(u"HOSTKNOWNBY", 11, &length), nullptr);
  EXPECT_EQ(length, 0u);
  hqRuxCtxEnd(&ctx);
}

// The registration of a hatcher's component: an option text whose options come before those set.
TEST_F(SessionSettingsTest, AddedOptionsComeFirstAndARepeatAddsNothing) {
  RuxSessionSettings settings;
  settings.options = {{u"SERVERCOMPONENT", u"set"}, {u"DNSNAME", u"1"}};
  ASSERT_EQ(rux::runtime().sessionSettings.set(settings), HQ_OK);
  CallCtx ctx = contextOf("alice");
  // Captures ctx by reference, so after ctx is assigned a new context further down, the same
  // lambda reads the new session.
  auto option = [&](std::u16string_view name) {
    uint32_t length = 0;
    const char16_t* text = ctx.session->option(name.data(), uint32_t(name.size()), &length);
    return text ? std::u16string(text, length) : u"(none)";
  };
  std::u16string record = u" servercomponent=\"kvtobj:servercomponent?@name='Hatcher A'\"";
  ASSERT_EQ(ctx.session->addOptions(record.data(), uint32_t(record.size()), HQ_OPTTOK_PREPEND, ctx.sink), HQ_OK);
  const char16_t* first = nullptr;
  uint32_t length = 0;
  // The pointer is kept as well as the text: a second prepended copy would read the same but would
  // be found first at another address.
  first = ctx.session->option(u"ServerComponent", 15, &length);
  ASSERT_EQ(ctx.session->addOptions(record.data(), uint32_t(record.size()), HQ_OPTTOK_PREPEND, ctx.sink), HQ_OK);
  EXPECT_EQ(ctx.session->option(u"ServerComponent", 15, &length), first);  // not added again
  EXPECT_EQ(option(u"ServerComponent"), u"kvtobj:servercomponent?@name='Hatcher A'");
  EXPECT_EQ(option(u"dnsname"), u"1");
  std::u16string broken[] = {u"a=\"open", u"flag"};  // an unclosed quote; a name without a value
  for (const std::u16string& text : broken)
    EXPECT_NE(ctx.session->addOptions(text.data(), uint32_t(text.size()), HQ_OPTTOK_PREPEND, ctx.sink), HQ_OK);
  // "flag" was refused for lacking a value, and nothing of it may stay behind in the session.
  EXPECT_EQ(option(u"flag"), u"(none)");
  hqRuxCtxEnd(&ctx);
  // With the settings cleared and the old context ended, a new session shows neither the value
  // "set" nor the option added to the earlier session.
  ASSERT_EQ(rux::runtime().sessionSettings.set({}), HQ_OK);
  ctx = contextOf("alice");
  EXPECT_EQ(option(u"ServerComponent"), u"(none)");
  hqRuxCtxEnd(&ctx);
}

TEST_F(SessionSettingsTest, WithoutGivenNamesTheMachineNameIsTheOnlyOne) {
  char buffer[256] = {};
  // Passing one byte less than the buffer keeps its last byte zero, so the text is terminated even
  // if the name fills the rest.
  ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
  std::string machine = buffer;
  CallCtx ctx = contextOf("alice");
  ASSERT_EQ(ctx.session->localHostNameCount(), 1u);
  EXPECT_EQ(nameAt(ctx.session, 0), std::u16string(machine.begin(), machine.end()));
  EXPECT_EQ(ctx.session->securityMode(), 0u);
  hqRuxCtxEnd(&ctx);
}

TEST_F(SessionSettingsTest, EmptyOrRepeatedNamesAreRefusedAndChangeNothing) {
  RuxSessionSettings kept;
  kept.hostNames = {u"peer-b"};
  ASSERT_EQ(rux::runtime().sessionSettings.set(kept), HQ_OK);
  // The second list differs by case alone: h1 and H1 count as the same name and are refused as a
  // repeat.
  for (const auto& names : {std::vector<std::u16string>{u""}, std::vector<std::u16string>{u"h1", u"H1"}}) {
    RuxSessionSettings bad;
    bad.hostNames = names;
    EXPECT_EQ(rux::runtime().sessionSettings.set(bad), HQ_E_INVALID_ARG);
  }
  uint32_t length = 0;
  // Asks the settings directly, without a session, to show that the two refused calls left peer-b
  // in place.
  const char16_t* name = rux::runtime().sessionSettings.hostName(0, &length);
  EXPECT_EQ(std::u16string(name, length), u"peer-b");
}

}  // namespace
}  // namespace hq

// The launched server's command line: the standard options, the server parameters joined into
// "objectserverparms", and client texts that must not add parameters of their own.
#include <algorithm>

#include "hatcher/config/option_list.h"
#include "hatcher/launch/cmdline/cmdline.h"
#include "hatcher/launch/services/obls_standard.h"
#include "hatcher/launch/tests/launch_fixture.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/recording_metadata.h"

namespace hq::testing {
namespace {

// Tests change def, config, state, client or resource and then call build, which makes a new
// service from them each time, so one test can build repeatedly with different settings.
class CommandLine : public LaunchFixture {
 protected:
  // The options of a plain launch of child 12, as "name=value" in order.
  Status build(std::vector<std::u16string>* options, std::vector<std::u16string>* environment = nullptr) {
    StandardLaunchService* service =
        static_cast<StandardLaunchService*>(oblsStandardCreate(&def, &config));
    // Zeroing the record leaves its three lists null, which the clean-up below relies on when the
    // build fails before making them.
    ChildRec child{};
    child.childId = 12;
    // The bytes run 0x00, 0x11, 0x22 up to 15 * 0x11 = 0xFF, so the expected proof text shows each
    // hex digit twice and a swapped or missing byte is easy to spot.
    for (uint8_t i = 0; i < 16; ++i) child.proof[i] = uint8_t(i * 0x11);
    child.connection = &client;
    child.serverName = def.name;
    child.userName = const_cast<char16_t*>(u"alice");
    // An empty resource is passed as null, because fillParms decides by the pointer whether to add
    // the parameter.
    child.resourceText = resource.empty() ? nullptr : resource.data();
    child.resourceLength = resource.size();
    Status status = shtcCmdLineBuild(service, &child);
    // The outputs are written only on success; after a failed build the caller's vectors keep what
    // they held.
    if (status == HQ_OK) {
      *options = listed(child.cmdList);
      if (environment) *environment = listed(child.envList);
    }
    // The lists are destroyed on both outcomes, after their texts were copied out by listed.
    for (OptionList* list : {child.cmdList, child.envList, child.extraList})
      if (list) shtcOptionListDestroy(list);
    service->destroy();
    return status;
  }
  // A list that was not made reads as an empty one. The result owns its texts, so it outlives both
  // the list and the exported array.
  std::vector<std::u16string> listed(OptionList* list) {
    std::vector<std::u16string> out;
    if (!list) return out;
    OptionExport* pairs = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(shtcOptionExport(list, nullptr, &pairs, &count), HQ_OK);
    for (uint32_t i = 0; i < count; ++i) {
      std::u16string text(pairs[i].name, pairs[i].nameLength);
      // A null value marks a bare name: "nologo" stays as it is, while locale with a value becomes
      // "locale=fr_FR".
      if (pairs[i].value) text.append(u"=").append(pairs[i].value, pairs[i].valueLength);
      out.push_back(text);
    }
    statePool.hqPoolFree(pairs);
    return out;
  }
  // The prefix "objectserverparms=" is 18 characters long, so the rest is the joined text.
  // "(none)" tells a missing option from one with an empty value.
  std::u16string parms(const std::vector<std::u16string>& options) {
    for (const std::u16string& option : options)
      if (option.rfind(u"objectserverparms=", 0) == 0) return option.substr(18);
    return u"(none)";
  }
  FakeClient client;
  std::u16string resource;
};

// The whole list is compared, so an extra option, a missing one or a changed order fails here. The
// other tests mostly look for single options.
TEST_F(CommandLine, PlainLaunchGivesTheDocumentedParameters) {
  std::vector<std::u16string> options, environment;
  ASSERT_EQ(build(&options, &environment), HQ_OK);
  EXPECT_EQ(options, (std::vector<std::u16string>{
                         u"nologo", u"noterminal", u"objectserver",
                         u"objectserverparms=protocol=bridge spawned spp=8581 cid=12 cel=none"}));
  // The launch's proof is in the environment, never on the command line.
  EXPECT_EQ(environment, (std::vector<std::u16string>{
                             u"ZEL_SOCKET=9", u"ZEL_CBPROOF=00112233445566778899AABBCCDDEEFF"}));
  EXPECT_FALSE(loggedText(u"Application-specific option lookup", LOG_DEBUG))
      << "looked up only in a configuration from the metadata server";
}

// The cases run one after another on the same fixture. Each changes only what it needs, and the
// end of the loop takes the switches and texts back before the next one.
TEST_F(CommandLine, EdgeCasesOfTheStandardOptionsAndParameters) {
  SslOptions tls{};
  struct Case {
    const char* what;
    std::function<void()> set;
    std::vector<std::u16string> expected;  // options that must be there, in this order
    std::vector<std::u16string> absent;
  } const cases[] = {
      {"no standard options", [&] {
         // The switch drops nologo and noterminal, but the authentication domain does not depend
         // on it and must still come before objectserver.
         logical.noStandardOptions = 1;
         config.authDomain = const_cast<char16_t*>(u"dom");
         config.authDomainLength = 3;
       },
       {u"authproviderdomain=dom", u"objectserver"}, {u"nologo", u"noterminal"}},
      {"definition algorithm over SSL", [&] {
         // Pointing at tls is enough to have SSL set as the algorithm; the definition's AES then
         // has to show under the same name.
         config.sslOptions = &tls;
         def.algorithmText = const_cast<char16_t*>(u"AES");
         def.algorithmTextLength = 3;
       },
       {u"netencryptalgorithm=AES"}, {u"encryptfips"}},
      {"FIPS keeps SSL, 9.3 gets encryptfips", [&] {
         // The same SSL and AES settings as in the case before, now with encryptFips on: AES is no
         // longer applied, so SSL remains.
         config.sslOptions = &tls;
         def.algorithmText = const_cast<char16_t*>(u"AES");
         def.algorithmTextLength = 3;
         state.encryptFips = 1;
         def.major = 9;
         def.minor = 3;
       },
       {u"netencryptalgorithm=SSL", u"encryptfips"}, {}},
      {"FIPS, 9.2 is too old", [&] {
         // Together with the 9.3 case this pins the boundary: 9.3 gets encryptfips and 9.2 does
         // not, yet the launch still succeeds.
         state.encryptFips = 1;
         def.major = 9;
         def.minor = 2;
       },
       {u"objectserver"}, {u"encryptfips"}},
      {"a blank is quoted", [&] {
         // A blank passes the character check, since only codes below 0x20, 0x7f and the single
         // quote are refused. The join must then put quotes around the value to keep it one
         // parameter.
         state.dnsMatch = const_cast<char16_t*>(u"a b");
         state.dnsMatchLength = 3;
       },
       {u"objectserverparms=protocol=bridge spawned spp=8581 cid=12 dnsmatch='a b' cel=none"}, {}},
      {"own text with an empty join", [&] {
         // The definition's own text follows the generated parameters after a blank, without
         // quotes.
         def.objectServerParms = const_cast<char16_t*>(u"x=1");
         def.objectServerParmsLength = 3;
       },
       {u"objectserverparms=protocol=bridge spawned spp=8581 cid=12 cel=none x=1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    std::vector<std::u16string> options;
    ASSERT_EQ(build(&options), HQ_OK);
    // The search for each wanted option starts at the place of the last match, so the options must
    // appear in the listed order but others may stand between them.
    size_t at = 0;
    for (const std::u16string& wanted : c.expected) {
      auto found = std::find(options.begin() + at, options.end(), wanted);
      EXPECT_NE(found, options.end()) << std::string(wanted.begin(), wanted.end());
      // After a miss the position stays where it was, so the remaining options are still checked
      // and reported.
      if (found != options.end()) at = found - options.begin();
    }
    for (const std::u16string& unwanted : c.absent)
      EXPECT_EQ(std::find(options.begin(), options.end(), unwanted), options.end());
    // The missing option alone would not show that the administrator is told; this checks that the
    // message was logged as well.
    if (std::string(c.what) == "FIPS, 9.2 is too old") {
      EXPECT_TRUE(logged(SHTC_MSG_SSL_OPTION, LOG_INFO));
    }
    // Clearing the pointers is enough, as their lengths are not used without them. The version
    // stays at 9.2 after the FIPS cases, which has no effect while encryptFips is 0.
    logical.noStandardOptions = 0;
    config.sslOptions = nullptr;
    config.authDomain = nullptr;
    def.algorithmText = nullptr;
    def.objectServerParms = nullptr;
    state.encryptFips = 0;
    state.dnsMatch = nullptr;
  }
}

// A client text that could end the quotes of the joined parameters, or split them, is refused:
// it never adds a parameter of its own.
TEST_F(CommandLine, ClientTextsCannotAddParameters) {
  // The three texts cover a closing quote, a tab (0x09) and a line feed (0x0a). The whole build
  // must fail with the status of the check; leaving out the parameter would not be enough.
  for (const char16_t* text : {u"x' cel=everything 'y", u"a\tcel=everything", u"x\ny"}) {
    resource = text;
    std::vector<std::u16string> options;
    EXPECT_EQ(build(&options), SHTC_E_LAUNCH_TEXT);
  }
  // An ordinary blank is no reason to refuse a text: the value goes through in quotes.
  resource = u"plain resource";
  std::vector<std::u16string> options;
  ASSERT_EQ(build(&options), HQ_OK);
  EXPECT_EQ(parms(options), u"protocol=bridge spawned spp=8581 cid=12 resource='plain resource' cel=none");
}

TEST_F(CommandLine, LocaleIsAnOptionOfItsOwnAndNoSocketFailsTheBuild) {
  client.localeText = u"fr_FR";
  std::vector<std::u16string> options;
  ASSERT_EQ(build(&options), HQ_OK);
  // The locale must be an entry of the list itself; inside objectserverparms it would not match
  // this search.
  EXPECT_NE(std::find(options.begin(), options.end(), u"locale=fr_FR"), options.end());
  // The same client was good enough for the build above, so the socket is the only difference that
  // can explain the failure.
  client.socket = -1;
  EXPECT_EQ(build(&options), SHTC_E_CLIENT_SOCKET);
  EXPECT_TRUE(logged(SHTC_MSG_LAUNCH_FAILED, LOG_ERROR));
}

// From a metadata configuration the server is told where the metadata server is; under access
// security the one-time login made for its launch user is in its environment, never on its
// command line, and a login not made leaves it out.
class MetadataCommandLine : public CommandLine {
 protected:
  // The base fixture comes first. The cell needs its factory before the call context is bound, and
  // the repository string can be made only through that context.
  void SetUp() override {
    CommandLine::SetUp();
    state.sourceKind = 5;
    state.sessionFactory = &contexts;
    cell.factory = &contexts;
    bound = std::make_unique<BoundCallCtx>(&cell);
    // The string is made with room for 4 characters, the length of "Repo", and the copy below
    // fills exactly that. Another name needs both changed.
    ASSERT_EQ(hqRuxNewString(bound->get(), 4, &config.metadataRepository), HQ_OK);
    std::u16string_view name = u"Repo";
    std::copy(name.begin(), name.end(), config.metadataRepository->text());
  }
  void TearDown() override {
    // The string is freed while its call context is still bound; resetting bound first would leave
    // no context to free it with.
    hqRuxFreeString(bound->get(), config.metadataRepository);
    config.metadataRepository = nullptr;
    bound.reset();
    state.sourceKind = 0;
    state.sessionFactory = nullptr;
    state.accessSecurity = 0;
    // This pointer leads into the fixture's own sourceText, so it is cleared before that string
    // goes.
    state.sourceText = nullptr;
    CommandLine::TearDown();
  }
  // The state gets only a pointer and a length, so the text is kept in a member. The pointer is
  // taken again after each assignment because the string may have moved its buffer.
  void address(std::u16string_view text) {
    sourceText = text;
    state.sourceText = sourceText.data();
    state.sourceTextLength = static_cast<int32_t>(sourceText.size());
  }

  // The order of these members matters: contexts refers to metadata and bound is made from cell,
  // and members are destroyed in reverse, so each one goes before what it uses.
  RecordingMetadata metadata;
  RecordingMetadataContexts contexts{metadata, u"Repo"};
  RuxFactoryCell cell;
  std::unique_ptr<BoundCallCtx> bound;
  std::u16string sourceText;
};

TEST_F(MetadataCommandLine, TheServerIsToldTheMetadataServerAndGetsItsLoginInItsEnvironment) {
  const std::u16string proof = u"ZEL_CBPROOF=00112233445566778899AABBCCDDEEFF";
  struct Case {
    const char* what;
    std::u16string address;
    uint8_t accessSecurity;
    // What the fake metadata server answers when asked for the one-time login; it matters only
    // with access security on.
    Status made;
    std::vector<std::u16string> connection;  // the options after noterminal, before objectserver
    std::vector<std::u16string> environment;
  } const cases[] = {
      {"TLS, a login made", u"rux://meta.example:8561", 1, HQ_OK,
       {u"metaserver=meta.example", u"metaport=8561", u"metarepository=Repo"},
       {u"METAUSER=alice", u"METAPASS=otp-alice", proof}},
      {"local socket", u"unix:/run/meta.sock", 1, HQ_OK,
       {u"metaserver=unix:/run/meta.sock", u"metarepository=Repo"},
       {u"METAUSER=alice", u"METAPASS=otp-alice", proof}},
      {"login not made", u"rux://meta.example:8561", 1, HQ_E_PERMISSION_DENIED,
       {u"metaserver=meta.example", u"metaport=8561", u"metarepository=Repo"}, {proof}},
      {"no access security", u"rux://meta.example:8561", 0, HQ_OK,
       {u"metaserver=meta.example", u"metaport=8561", u"metarepository=Repo"}, {proof}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a message logged by an earlier case could satisfy the log checks of a later
    // one.
    logger.records.clear();
    address(c.address);
    state.accessSecurity = c.accessSecurity;
    metadata.oneTimeStatus = c.made;
    std::vector<std::u16string> options, environment;
    ASSERT_EQ(build(&options, &environment), HQ_OK);
    std::vector<std::u16string> expected{u"nologo", u"noterminal"};
    expected.insert(expected.end(), c.connection.begin(), c.connection.end());
    expected.push_back(u"objectserver");
    // This has to stop the test: with fewer options than expected, the range below would run past
    // the end of the vector.
    ASSERT_GE(options.size(), expected.size());
    // Only the front of the list is compared; objectserverparms and what follows it are left to
    // other tests.
    EXPECT_EQ(std::vector<std::u16string>(options.begin(), options.begin() + expected.size()), expected);
    EXPECT_EQ(environment, c.environment);
    // The login's password may not appear in any option, not even as part of a longer text.
    for (const std::u16string& option : options) EXPECT_EQ(option.find(u"otp-alice"), std::u16string::npos);
    // A login that could not be made is a warning and not a failure: the build above still
    // succeeded, and the server starts without the two login variables.
    EXPECT_EQ(logged(SHTC_MSG_MAIN_108, LOG_WARN), c.made != HQ_OK);
    // A client that names no application gets no lookup.
    EXPECT_TRUE(loggedText(u"Application-specific option lookup skipped because no application name "
                           u"is provided for client 7.", LOG_DEBUG));
  }
  // Three of the four cases ask for a login, including the one that is refused; without access
  // security none is asked for.
  EXPECT_EQ(metadata.oneTimeUsers(), (std::vector<std::u16string>{u"alice", u"alice", u"alice"}));
  EXPECT_EQ(metadata.uses.load(), 0);
  EXPECT_EQ(contexts.stringsHeld.load(), 1);  // the repository's name only
}

TEST_F(MetadataCommandLine, TheApplicationsOptionsFollowTheServerParameters) {
  address(u"unix:/run/meta.sock");
  // The application's name stands between single quotes in this search, which is why a name
  // holding a quote, as in the last case, could change what is searched for.
  const std::u16string query =
      u"<XMLSelect search=\"*[@PropertyName='WorkspaceServerConfigOptions'][AssociatedPropertySet/"
      u"PropertySet/OwningObject/SoftwareComponent[@Name='Order Entry']]\"/><Templates><Property "
      u"DefaultValue=\"\"/></Templates>";
  const std::u16string lookup = u"Application-specific option lookup ";
  const std::u16string noOptions = u"continuing on without application-specific options.";
  struct Case {
    const char* what;
    std::u16string application;
    // The fields are the status of the call, the error count in the answer and the answer's text.
    // Each failing case spoils one of them.
    RecordingMetadata::Reply reply;
    bool asked;
    // In the first case "-trace 2 -nologo -memsize 1G" gives trace=2 and memsize=1G: a dash starts
    // a name, the next word is its value, and nologo is not added.
    std::vector<std::u16string> added;  // after objectserverparms
    std::u16string said;                // the last DEBUG line of the lookup
  } const cases[] = {
      {"options found", u"Order Entry",
       {HQ_OK, 0, u"<Objects><Property Id=\"P1\" DefaultValue=\"-trace 2 -nologo -memsize 1G\"/></Objects>"},
       true, {u"trace=2", u"memsize=1G"},
       u"searching for application named Order Entry for client 7"},
      {"none kept", u"Order Entry", {}, true, {},
       u"could not find any options for this application, " + noOptions},
      {"the call fails", u"Order Entry", {HQ_E_TIMEOUT, 0, u""}, true, {},
       u"failed to query metadata, " + noOptions},
      {"an error count", u"Order Entry", {HQ_OK, 1, u""}, true, {}, u"failed to query metadata, " + noOptions},
      {"an answer that does not read", u"Order Entry", {HQ_OK, 0, u"<Objects><Property"}, true, {},
       u"failed to process metadata, " + noOptions},
      {"a name that would change the search", u"x'] or [@Name='y", {}, false, {},
       u"refused an application name"},
  };
  // Each case must build with HQ_OK: a failed lookup costs the application its options but never
  // the launch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger.records.clear();
    client.application = c.application;
    // The fake keeps the queries of all cases, so only the growth since this count belongs to the
    // current one.
    const size_t before = metadata.queries().size();
    metadata.reply(c.reply);
    std::vector<std::u16string> options;
    ASSERT_EQ(build(&options, nullptr), HQ_OK);
    auto at = std::find_if(options.begin(), options.end(),
                           [](const std::u16string& o) { return o.rfind(u"objectserverparms=", 0) == 0; });
    ASSERT_NE(at, options.end());
    // Everything after objectserverparms is compared, so an unwanted option at the end fails the
    // case too.
    EXPECT_EQ(std::vector<std::u16string>(at + 1, options.end()), c.added);
    EXPECT_TRUE(loggedText(lookup + c.said, LOG_DEBUG));
    const std::vector<RecordingMetadata::Query> queries = metadata.queries();
    // The refused name must leave the count unchanged, which shows it was turned away before a
    // query was sent. For the others this also makes sure that back() below is this case's query.
    ASSERT_EQ(queries.size(), before + (c.asked ? 1 : 0));
    if (!c.asked) continue;  // the last case: its reply is never used
    EXPECT_EQ(queries.back().type, u"Property");
    EXPECT_EQ(queries.back().repository, u"Repo");
    EXPECT_EQ(queries.back().flags, 10628u);
    EXPECT_EQ(queries.back().options, query);
  }
}

// A refused login is tolerated, but here the interface for asking is itself not available, and its
// status must come back from the build unchanged. Access security is on so that a login is needed.
TEST_F(MetadataCommandLine, WithoutTheMetadataInterfaceTheBuildFails) {
  address(u"rux://meta.example:8561");
  state.accessSecurity = 1;
  metadata.interfaceStatus = HQ_E_NOT_SUPPORTED;
  std::vector<std::u16string> options;
  EXPECT_EQ(build(&options), HQ_E_NOT_SUPPORTED);
  EXPECT_TRUE(loggedText(u"The attempt to generate credentials for the launch of this server has failed.",
                         LOG_DEBUG));
}

}  // namespace
}  // namespace hq::testing

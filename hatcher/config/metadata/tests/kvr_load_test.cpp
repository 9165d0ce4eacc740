// The metadata configuration source: the query it sends, the set it keeps, and its failure
// table (what is retried, what is not, and the status each failure gives).
#include <string>
#include <vector>

#include "hatcher/config/metadata/tests/metadata_fixture.h"

namespace hq::testing {
namespace {

using Reply = RecordingMetadata::Reply;

// Drives shtcKvrLoad against a scripted metadata server and a recording reader. A test sets either
// a configured name or host names, queues the replies, calls load, then inspects the queries sent,
// the reader's requests, the pending definitions in the state and the logged or posted messages.
// The state holds raw pointers into strings that the fixture owns, so those members must outlive
// each load.
class KvrLoad : public MetadataFixture {
 protected:
  void name(std::u16string text) {
    hatcherName_ = std::move(text);
    state.hatcherName = hatcherName_.data();
    state.hatcherNameLength = int32_t(hatcherName_.size());
  }
  void hosts(std::vector<std::u16string> names, std::u16string dns = u"") {
    hostNames_ = std::move(names);
    hostPointers_.clear();
    hostLengths_.clear();
    // Pointers are taken only after the names sit in their final place, since moving a short
    // string can change the address of its text.
    for (std::u16string& each : hostNames_) {
      hostPointers_.push_back(each.data());
      hostLengths_.push_back(int32_t(each.size()));
    }
    state.hostNameCount = uint32_t(hostNames_.size());
    state.hostNames = hostPointers_.data();
    state.hostNameLengths = hostLengths_.data();
    dns_ = std::move(dns);
    // An empty DNS name is given to the state as null with length 0.
    state.dnsName = dns_.empty() ? nullptr : dns_.data();
    state.dnsNameLength = int32_t(dns_.size());
  }
  Status load() {
    // Preset to a failure, so a callback that never ran cannot pass for a successful load.
    Status status = HQ_E_NOT_SUPPORTED;
    withCaller([&](CallCtx* caller) { status = shtcKvrLoad(&config, caller); });
    return status;
  }

  std::u16string hatcherName_;
  std::vector<std::u16string> hostNames_;
  std::vector<char16_t*> hostPointers_;
  std::vector<int32_t> hostLengths_;
  std::u16string dns_;
};

TEST_F(KvrLoad, ByNameAsksOnceAndKeepsTheSetAndTheRepository) {
  name(u"Hatcher A");
  metadata.reply({HQ_OK, 0, u"<Objects><ServerComponent/></Objects>"});
  ASSERT_EQ(load(), HQ_OK);
  std::vector<RecordingMetadata::Query> queries = metadata.queries();
  // Stops here on a mismatch, because the checks below index the first query.
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].options, shtcKvrOptionsByName(u"Hatcher A"));
  EXPECT_EQ(queries[0].repository, u"Sample");
  EXPECT_EQ(queries[0].type, u"ServerComponent");
  EXPECT_EQ(queries[0].nameSpace, u"Zel");
  EXPECT_EQ(queries[0].flags, 0x2984u);
  ASSERT_EQ(reader.requests.size(), 1u);
  EXPECT_EQ(reader.requests[0].answer, u"<Objects><ServerComponent/></Objects>");
  EXPECT_EQ(reader.requests[0].pool, &statePool);  // the pending set lives in the state's pool
  EXPECT_EQ(reader.requests[0].flags, 0u);
  EXPECT_EQ(reader.requests[0].keywordCount, 111);
  ASSERT_NE(state.pendingDefinitions, nullptr);
  EXPECT_EQ(state.pendingDefinitionCount, 1);
  EXPECT_EQ(std::u16string(state.pendingDefinitions[0]->name, state.pendingDefinitions[0]->nameLength),
            u"A5HT0001.AZ000001");
  EXPECT_EQ(std::u16string(config.lbStart.repositoryId, config.lbStart.repositoryIdLength), u"Sample");
}

// Each case: a configured name or not, the server's replies in order, and what the load gives.
struct FailureCase {
  const char* what;
  bool byName;
  std::vector<Reply> replies;
  Status expected;
  size_t queries;           // how many queries reached the server
  bool secondForm;          // the last query was in the associated-machine form
};

TEST_F(KvrLoad, FailureTable) {
  const Reply notFound{HQ_OK, 0, u"<Objects/>"};
  const Reply found{HQ_OK, 0, u"<Objects><ServerComponent/></Objects>"};
  // By name there is one query whatever comes back. By host, an answer with nothing in it or one
  // that cannot be read leads to the second form, while a return code or a failed call ends the
  // load after one query. With two empty answers the load asks twice and gives
  // SHTC_E_KVR_SOURCE_NOT_FOUND.
  const FailureCase cases[] = {
      {"by name, nothing found", true, {notFound}, SHTC_E_KVR_SOURCE_NOT_FOUND, 1, false},
      {"by name, unreadable answer", true, {{HQ_OK, 0, u"unreadable"}}, SHTC_E_KVR_SOURCE, 1, false},
      {"by name, no group", true, {{HQ_OK, 0, u"none"}}, SHTC_E_KVR_SOURCE, 1, false},
      {"by name, return code", true, {{HQ_OK, 1, u""}}, SHTC_MSG_KVR_QUERY_RC, 1, false},
      {"by name, call failed", true, {{HQ_E_CLOSED, 0, u""}}, SHTC_MSG_KVR_QUERY_FAILED, 1, false},
      {"by host, found at once", false, {found}, HQ_OK, 1, false},
      {"by host, found in the second form", false, {notFound, found}, HQ_OK, 2, true},
      {"by host, unreadable then found", false, {{HQ_OK, 0, u"unreadable"}, found}, HQ_OK, 2, true},
      {"by host, nothing in either form", false, {notFound, notFound}, SHTC_E_KVR_SOURCE_NOT_FOUND, 2, true},
      {"by host, second form unreadable", false, {notFound, {HQ_OK, 0, u"unreadable"}}, SHTC_E_KVR_SOURCE, 2, true},
      {"by host, return code is not retried", false, {{HQ_OK, 7, u""}}, SHTC_MSG_KVR_QUERY_RC, 1, false},
      {"by host, failed call is not retried", false, {{HQ_E_TIMEOUT, 0, u""}}, SHTC_MSG_KVR_QUERY_FAILED, 1, false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one fixture object, so it is torn down and set up by hand between them.
    TearDown();
    // Rebuilt in place: the recorder forgets its replies and queries but keeps its address.
    metadata.~RecordingMetadata();
    new (&metadata) RecordingMetadata;
    contexts.failedCalls.clear();
    logger.records.clear();
    sink.posts.clear();
    reader.requests.clear();
    // A successful row ends with a set here, while a failing row expects null.
    state.pendingDefinitions = nullptr;
    state.pendingDefinitionCount = 0;
    SetUp();
    if (c.byName) name(u"Hatcher A");
    else {
      // Clears the name left by the by-name rows, so that the load searches by host.
      state.hatcherName = nullptr;
      state.hatcherNameLength = 0;
      hosts({u"build01"}, u"build01.example.org");
    }
    for (const Reply& reply : c.replies) metadata.reply(reply);
    metadata.fallback = {HQ_E_NOT_SUPPORTED, 0, u""};  // a query beyond the script fails the case

    EXPECT_EQ(load(), c.expected);
    std::vector<std::u16string> options = metadata.options();
    // Fatal on a mismatch, since options[0] and options[1] are read next.
    ASSERT_EQ(options.size(), c.queries);
    if (!c.byName) {
      EXPECT_EQ(options[0], shtcKvrOptionsByHost(state, 1));
    }
    if (c.secondForm) {
      EXPECT_EQ(options[1], shtcKvrOptionsByHost(state, 2));
    }
    if (c.expected == HQ_OK) {
      EXPECT_EQ(state.pendingDefinitionCount, 1);
      EXPECT_TRUE(loggedIds(LOG_ERROR).empty());
      // The checks below hold for failed loads only.
      continue;
    }
    EXPECT_EQ(state.pendingDefinitions, nullptr) << "a failed load leaves no set";
    // Exactly one error is logged, and its id is the status the load returned.
    EXPECT_EQ(loggedIds(LOG_ERROR), std::vector<std::u16string>{id(c.expected)});
    EXPECT_EQ(statePool.live(), 0u) << "nothing the reader made is left";
  }
}

TEST_F(KvrLoad, FailedCallIsTheContextsResultAndHandedToItsCallStatus) {
  name(u"Hatcher A");
  metadata.reply({HQ_E_CLOSED, 0, u""});
  EXPECT_EQ(load(), SHTC_MSG_KVR_QUERY_FAILED);
  // The load returns a message id, so the server's own HQ_E_CLOSED is checked where the call
  // status received it.
  EXPECT_EQ(contexts.failedCalls, std::vector<Status>{HQ_E_CLOSED});
}

// "Nothing found" is posted before the load's own status; the reader's other statuses it posted
// itself, with the details they name, so they are not posted again without them.
TEST_F(KvrLoad, ReaderStatusIsPostedOnceWithItsDetails) {
  name(u"Hatcher A");
  metadata.reply({HQ_OK, 0, u"<Objects/>"});
  EXPECT_EQ(load(), SHTC_E_KVR_SOURCE_NOT_FOUND);
  ASSERT_EQ(sink.posts.size(), 1u);
  EXPECT_EQ(sink.posts[0].msgId, HQ_E_METADATA_NOT_FOUND);
  EXPECT_EQ(sink.posts[0].severity, HQ_SEV_ERROR);

  // Emptied so that the last check speaks of the second load alone.
  sink.posts.clear();
  shtcKvrRelease(&config);
  metadata.reply({HQ_OK, 0, u"unreadable"});
  EXPECT_EQ(load(), SHTC_E_KVR_SOURCE);
  EXPECT_TRUE(sink.posts.empty());
}

TEST_F(KvrLoad, NoHostNamesSearchesLocalhostOnly) {
  hosts({});
  metadata.reply({HQ_OK, 0, u"found"});
  ASSERT_EQ(load(), HQ_OK);
  std::u16string options = metadata.options().at(0);
  // The text looked for includes the end of the search expression, so localhost must be its last
  // term.
  EXPECT_NE(options.find(u"Machine[@Name='localhost']]\"/>"), std::u16string::npos);
}

TEST_F(KvrLoad, WithoutTheMetadataInterfaceNothingIsAsked) {
  name(u"Hatcher A");
  metadata.interfaceStatus = HQ_E_NOT_SUPPORTED;
  // The load gives its own status here, not the HQ_E_NOT_SUPPORTED of the interface.
  EXPECT_EQ(load(), SHTC_E_KVR_QUERY_FAILED);
  EXPECT_TRUE(metadata.queries().empty());
  EXPECT_EQ(loggedIds(LOG_ERROR), std::vector<std::u16string>{id(SHTC_E_KVR_QUERY_FAILED)});
}

TEST_F(KvrLoad, StringsThatCannotBeMadeAreOutOfMemory) {
  name(u"Hatcher A");
  for (int64_t made : {0, 1, 2, 3}) {  // the three kept strings, then the options text
    SCOPED_TRACE(made);
    // Releases before each round, so the round has to make its strings again instead of finding
    // them kept.
    shtcKvrRelease(&config);
    logger.records.clear();
    // With 0 left the first kept string fails; with 3 left all the kept ones succeed and the
    // options text fails.
    contexts.stringsLeft = made;
    EXPECT_EQ(load(), HQ_E_NOMEM);
    EXPECT_EQ(loggedIds(LOG_ERROR), std::vector<std::u16string>{id(HQ_E_NOMEM)});
  }
  // Holds across all four rounds, as the options text has to exist before the call can be made.
  EXPECT_TRUE(metadata.queries().empty());
}

TEST_F(KvrLoad, ContextThatCannotBeBoundEndsTheLoad) {
  name(u"Hatcher A");
  contexts.bindStatus = HQ_E_RUX_SESSION_UNAVAILABLE;
  CallCtx caller{};
  // The bind status comes back unchanged, not replaced by one of the load's own.
  EXPECT_EQ(shtcKvrLoad(&config, &caller), HQ_E_RUX_SESSION_UNAVAILABLE);
  EXPECT_EQ(loggedIds(LOG_ERROR), std::vector<std::u16string>{id(HQ_E_RUX_SESSION_UNAVAILABLE)});
}

// A name holding a character the search expression cannot carry is refused before anything is
// asked; names around it keep their exact text.
TEST_F(KvrLoad, NamesAQueryCannotCarryAreRefused) {
  for (std::u16string bad : {u"O'Brien", u"a\"b", u"a<b", u"a&b", u"a]b"}) {
    for (bool byName : {true, false}) {
      // Narrowing unit by unit is enough for the trace, because these names are plain ASCII.
      SCOPED_TRACE(std::string(bad.begin(), bad.end()) + (byName ? " as the name" : " as a host"));
      logger.records.clear();
      if (byName) {
        name(bad);
      } else {
        state.hatcherName = nullptr;
        state.hatcherNameLength = 0;
        // The host name is acceptable and only the DNS name is bad, so one bad name must refuse
        // the whole search.
        hosts({u"build01"}, bad);
      }
      shtcKvrRelease(&config);
      EXPECT_EQ(load(), SHTC_E_KVR_UNSAFE_NAME);
      EXPECT_EQ(loggedIds(LOG_ERROR), std::vector<std::u16string>{id(SHTC_E_KVR_UNSAFE_NAME)});
    }
  }
  // Five names in two roles make ten loads, and none of them reached the server.
  EXPECT_TRUE(metadata.queries().empty());
}

}  // namespace
}  // namespace hq::testing

/*
 * Feeds XML answers to the fixture's read and compares the typed option groups that come back with
 * the expected ones. An object becomes a group, its attributes and properties become options, and
 * each option's text becomes values of the kind its keyword asks for. The fixture's set, count,
 * pool and sink hold the outcome of the latest read, so a test checks them before it reads again.
 * The last test leaves the fixture aside and calls readResults from several threads, with a
 * separate request and pool for each round.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/extensions/hqeomres/answer_model.h"
#include "platform/extensions/hqeomres/tests/eomres_fixture.h"

namespace hq::eomres::testing {
namespace {

using Groups = EomresTest;

// One group per object of a group type, in answer order, named by its Id.
TEST_F(Groups, ObjectsOfTheGroupTypesBecomeGroupsOfTheirKinds) {
  // Ten objects give eight groups: the Transformation and the Machine give none. H2 shows that
  // PublicType is compared with regard to case, since 'hatcher.rux' gets kind 18 like a plain
  // server component and not 11 like 'Hatcher.Rux'. S2 shows that a missing PublicType also means
  // 18.
  ASSERT_EQ(read("<Objects>"
                 "<ServerComponent Id='H1' PublicType='Hatcher.Rux'/>"
                 "<ServerComponent Id='S1' PublicType='Server.Rux'/>"
                 "<ServerComponent Id='S2'/>"
                 "<Transformation Id='T1' TransformRole='Load Balancing'/>"
                 "<LogicalServer Id='L1'/><TCPIPConnection Id='C1'/><Login Id='G1'/>"
                 "<ServerContext Id='X1'/><Machine Id='M1' Name='m'/>"
                 "<ServerComponent Id='H2' PublicType='hatcher.rux'/>"
                 "</Objects>"),
            HQ_OK);
  const std::pair<const char*, uint32_t> expected[] = {{"H1", 11}, {"S1", 18}, {"S2", 18}, {"L1", 35},
                                                       {"C1", 41}, {"G1", 60}, {"X1", 125}, {"H2", 18}};
  // An assertion and not an expectation, because the loop below indexes set by the length of
  // expected and must not run past its end.
  ASSERT_EQ(count, int32_t(std::size(expected)));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(narrow({set[i]->name, set[i]->nameLength}), expected[i].first);
    // The name carries a terminator just behind its counted length, so it can be used with or
    // without nameLength.
    EXPECT_EQ(set[i]->name[set[i]->nameLength], u'\0');
    EXPECT_EQ(set[i]->id, expected[i].second) << expected[i].first;
  }
  // The array itself ends with a null entry behind the last group, so it can be walked without
  // count.
  EXPECT_EQ(set[count], nullptr);
  EXPECT_TRUE(sink.posts.empty());
}

TEST_F(Groups, AnAnswerWithoutAGroupObjectIsNotFound) {
  // The three ways to have no group: no children, only white space between the tags, and an object
  // of a type that gives none. White space is accepted here, while other text inside <Objects>
  // makes the answer malformed.
  for (const char* answer : {"<Objects/>", "<Objects>\n  </Objects>", "<Objects><Machine Id='M'/></Objects>"}) {
    EXPECT_EQ(read(answer), HQ_E_METADATA_NOT_FOUND) << answer;
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(count, 0);
    // Whatever the read allocated before it found no group has been given back.
    EXPECT_EQ(pool.live(), 0u);
  }
}

// Attributes first (Id left out), then properties; names by the table without regard to case,
// spelled as the table spells them; unknown names and empty values give nothing.
TEST_F(Groups, AttributesAndPropertiesBecomeOptionsByTheVocabulary) {
  // Colour and Unknown are not in the vocabulary, HostName is empty and Verbose has no
  // DefaultValue, so none of these four gives an option.
  ASSERT_EQ(read("<Objects><ServerComponent Id='S' PublicType='P' name='Server one' Colour='red' HostName=''"
                 " ProductName='x'><Properties>"
                 "<Property PropertyName='command' DefaultValue='/bin/true'/>"
                 "<Property PropertyName='Unknown' DefaultValue='u'/>"
                 "<Property PropertyName='ServerEncryptionAlgorithms' DefaultValue='AES'/>"
                 "<Property PropertyName='NETENCRYPTALGORITHM' DefaultValue='DES'/>"
                 "<Property PropertyName='serverencryptionalgorithms' DefaultValue='RC4'/>"
                 "<Property PropertyName='Name' DefaultValue='again'/>"
                 "<Property PropertyName='Verbose'/>"
                 "</Properties></ServerComponent></Objects>"),
            HQ_OK);
  const TypedOptionGroup* s = group("S");
  // Id 54 stands twice because two different names share it, and id 4 twice because the Name
  // attribute and the Name property are kept as separate options.
  EXPECT_EQ(ids(s), (std::vector<uint32_t>{106, 4, 31, 54, 54, 4}));
  EXPECT_EQ(narrow({s->entries[1]->name, s->entries[1]->nameLength}), "Name");
  EXPECT_EQ(texts(option(s, 4)), "Server one");
  EXPECT_EQ(texts(option(s, 4, 1)), "again");
  // RC4 joins AES in the first option although another name stands between the two properties and
  // the second one is written in lower case.
  EXPECT_EQ(texts(option(s, 54)), "AES|RC4");  // the properties of one name are one option
  EXPECT_EQ(narrow({s->entries[4]->name, s->entries[4]->nameLength}), "NETENCRYPTALGORITHM");
  // The last argument picks among options with the same id: 1 is the second one, here the option
  // made from NETENCRYPTALGORITHM.
  EXPECT_EQ(texts(option(s, 54, 1)), "DES");
  EXPECT_EQ(option(s, 4)->values[0]->kind, uint32_t(HQ_TV_STRING));
  // "Server one" has 10 characters, so index 10 is the terminator.
  EXPECT_EQ(option(s, 4)->values[0]->text[10], u'\0');
}

// Long, Boolean and dictionary values are read strictly; text that does not read refuses the
// whole answer, naming the object, the option and the value.
TEST_F(Groups, ValuesAreReadByTheirKindAndABadOneRefusesTheAnswer) {
  // One property of a LogicalServer and what it must become. For a refused value, kind and number
  // are left at 0 and not looked at.
  struct Case {
    const char* name;
    const char* value;
    uint32_t kind;
    int32_t number;  // i32, boolean or the dictionary word's id
    bool refused;
  };
  // The Port rows test both ends of 32 bits: 2147483647 and -2147483648 are read, 2147483648 is
  // refused. The lowest number is written as -2147483647 - 1 because the literal 2147483648 does
  // not fit an int. Spaces, a lone sign, hexadecimal and trailing letters are refused too. For
  // dictionary options only listed words count, so NetEncrKey takes 40 but not 64.
  const Case cases[] = {
      {"Port", "8561", HQ_TV_LONG, 8561, false},
      {"Port", "-12", HQ_TV_LONG, -12, false},
      {"Port", "+7", HQ_TV_LONG, 7, false},
      {"Port", "2147483647", HQ_TV_LONG, 2147483647, false},
      {"Port", "-2147483648", HQ_TV_LONG, -2147483647 - 1, false},
      {"Port", "2147483648", 0, 0, true},
      {"Port", "85x", 0, 0, true},
      {"Port", " 85", 0, 0, true},
      {"Port", "-", 0, 0, true},
      {"Port", "0x10", 0, 0, true},
      {"GridLaunch", "True", HQ_TV_BOOLEAN, 1, false},
      {"GridLaunch", "1", HQ_TV_BOOLEAN, 1, false},
      {"GridLaunch", "Yes", HQ_TV_BOOLEAN, 1, false},
      {"GridLaunch", "ON", HQ_TV_BOOLEAN, 1, false},
      {"GridLaunch", "false", HQ_TV_BOOLEAN, 0, false},
      {"GridLaunch", "0", HQ_TV_BOOLEAN, 0, false},
      {"GridLaunch", "No", HQ_TV_BOOLEAN, 0, false},
      {"GridLaunch", "off", HQ_TV_BOOLEAN, 0, false},
      {"GridLaunch", "other", 0, 0, true},
      {"GridLaunch", "2", 0, 0, true},
      {"ApplicationProtocol", "Bridge", HQ_TV_STRING, 1, false},
      {"ApplicationProtocol", "loadbalance", HQ_TV_STRING, 3, false},
      {"ApplicationProtocol", "Https", 0, 0, true},
      {"NetEncrKey", "40", HQ_TV_INTEGER, 40, false},
      {"NetEncrKey", "64", 0, 0, true},
      {"PeerObject", "Server", HQ_TV_STRING, 1, false},
      {"TransformRole", "Load Balancing", HQ_TV_STRING, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const std::string answer = std::string("<Objects><LogicalServer Id='L'><Properties><Property PropertyName='") +
                               c.name + "' DefaultValue='" + c.value + "'/></Properties></LogicalServer></Objects>";
    const Status status = read(answer);
    if (c.refused) {
      EXPECT_EQ(status, HQ_E_EOMRES_VALUE);
      EXPECT_EQ(set, nullptr);
      // This must stop the test on failure, because the lines below read posts[0].
      ASSERT_EQ(sink.ids(), std::vector<uint32_t>{HQ_E_EOMRES_VALUE});
      EXPECT_EQ(sink.posts[0].severity, uint32_t(HQ_SEV_ERROR));
      // For Port with 85x the message must contain "Object L: the value 85x of Port".
      const std::string text = narrow(sink.posts[0].text);
      EXPECT_NE(text.find(std::string("Object L: the value ") + c.value + " of " + c.name), std::string::npos) << text;
      continue;
    }
    ASSERT_EQ(status, HQ_OK);
    ASSERT_EQ(group("L")->entryCount, 1);
    const TypedValue* value = group("L")->entries[0]->values[0];
    EXPECT_EQ(value->kind, c.kind);
    // The text is kept as it was written even when a number was read from it: "+7" keeps its sign
    // while the number is 7.
    EXPECT_EQ(narrow({value->text, value->textLength}), c.value);
    // A dictionary word of kind string has no number of its own, so its sub id is compared
    // instead: "loadbalance" gives 3.
    const int32_t read = c.kind == HQ_TV_BOOLEAN  ? value->value.boolean
                         : c.kind == HQ_TV_STRING ? int32_t(value->subId)
                                                  : value->value.i32;
    EXPECT_EQ(read, c.number);
    // The sub id is the id of the dictionary word, and 0 for a value read without a dictionary.
    // NetEncrKey 40 has both: the number 40 and the sub id 1 of its word.
    EXPECT_EQ(value->subId, c.kind == HQ_TV_INTEGER ? 1u : c.kind == HQ_TV_STRING ? uint32_t(c.number) : 0u);
  }
}

// The answer arrives as UTF-16 text: an XML declaration naming another encoding changes nothing.
TEST_F(Groups, TheTextIsReadAsItArrivedWhateverItsDeclarationSays) {
  // The Id and the Name hold characters outside ASCII on purpose: plain letters read the same as
  // UTF-8 and as ISO-8859-1 and would not show a declaration being obeyed.
  for (const char* encoding : {"UTF-16", "ISO-8859-1", "UTF-8"}) {
    SCOPED_TRACE(encoding);
    ASSERT_EQ(read(std::string("<?xml version='1.0' encoding='") + encoding +
                   "'?><Objects><Login Id='G\xc3\xa9' Name='Caf\xc3\xa9 \xe2\x82\xac'/></Objects>"),
              HQ_OK);
    EXPECT_EQ(texts(option(group("G\xc3\xa9"), 4)), "Caf\xc3\xa9 \xe2\x82\xac");
  }
}

// The operator password the build reads is Password on a hatcher; elsewhere it keeps its id.
TEST_F(Groups, OperatorPasswordIsTheHatchersPassword) {
  // The hatcher gives the password as an attribute and the other component as a property, so both
  // ways into an option are covered.
  ASSERT_EQ(read("<Objects><ServerComponent Id='H' PublicType='Hatcher.Rux' OperatorPassword='op'/>"
                 "<ServerComponent Id='S' PublicType='P'><Properties>"
                 "<Property PropertyName='OperatorPassword' DefaultValue='sp'/></Properties></ServerComponent>"
                 "</Objects>"),
            HQ_OK);
  const TypedOption* hatcher = option(group("H"), 63);
  ASSERT_NE(hatcher, nullptr);
  EXPECT_EQ(narrow({hatcher->name, hatcher->nameLength}), "Password");
  EXPECT_EQ(texts(hatcher), "op");
  // The option is renamed, not doubled: the hatcher has id 63 and no id 16, and the other
  // component the reverse.
  EXPECT_EQ(option(group("H"), 16), nullptr);
  EXPECT_EQ(texts(option(group("S"), 16)), "sp");
  EXPECT_EQ(option(group("S"), 63), nullptr);
}

// The extension is shared by every reader of one Server Hatcher: reads at once on several threads
// each get their own whole set.
TEST(GroupsAtOnce, ReadsOnSeveralThreadsGiveWholeSets) {
  // H refers to S, which comes later in the answer, so the reference can only be resolved once
  // both objects are known.
  const std::string xml =
      "<Objects><ServerComponent Id='H' PublicType='Hatcher.Rux'><UsedByComponents><ObjRef Id='S'/>"
      "</UsedByComponents></ServerComponent><ServerComponent Id='S' Port='1'/></Objects>";
  std::u16string text;
  ASSERT_TRUE(fileio::appendUtf16FromUtf8(xml, text));
  // Counts the good rounds of each thread. A thread touches only its own element and the vector
  // does not grow while the threads run, so no lock is needed.
  std::vector<int> whole(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < whole.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // The pool, request and outputs belong to one round. The threads share only the text and
        // the vocabulary, which they do not change.
        hq::testing::CountingPool pool;
        EomresRequest request;
        request.pool = &pool;
        request.answer = text.data();
        // The length is given in bytes, two for each UTF-16 unit.
        request.answerBytes = uint32_t(text.size() * 2);
        request.keywords = kVocabulary;
        request.keywordCount = int32_t(std::size(kVocabulary));
        TypedOptionGroup** set = nullptr;
        int32_t count = 0;
        // A round counts only if both groups came back and the second option of H, the one after
        // PublicType, leads to the group of S in this very set.
        if (readResults(request, &set, &count) == HQ_OK && count == 2 &&
            shtcReferencedGroup(set[0]->entries[1]->values[0]) == set[1])
          ++whole[t];
        // Runs whether or not the round counted, while the pool the set came from still exists.
        hqTypedOptionSetFree(&pool, set);
      }
    });
  // The counts may be read only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(whole, std::vector<int>(4, 50));
}

}  // namespace
}  // namespace hq::eomres::testing

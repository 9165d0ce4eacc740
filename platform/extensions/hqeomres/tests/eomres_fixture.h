// What the reader's tests share: a vocabulary with the ids, kinds and words of the configuration's
// metadata vocabulary (the rows the tests need), and a fixture that reads an answer given as UTF-8
// and finds groups, options and values in the set.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "hatcher/config/option_reference.h"
#include "platform/extensions/hqeomres/eomres_reader.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::eomres::testing {

// The empty u"" joins with the name to make a UTF-16 literal, and the length leaves out its
// terminator: "Port" takes 10 bytes, and 10 / 2 - 1 is 4.
#define HQ_ROW(name, id, kind) {u"" name, sizeof(u"" name) / 2 - 1, id, kind, 0, nullptr, 0}
// The words must be an actual array, not a pointer, for std::size to count them, so each word
// table is defined ahead of kVocabulary.
#define HQ_DICT(name, id, words) {u"" name, sizeof(u"" name) / 2 - 1, id, HQ_TV_DICTIONARY, 0, words, int32_t(std::size(words))}

// In a word table the id is what a matching text reads as; it turns up as the subId of the value.
inline const KeywordRow kProtocolWords[] = {
    HQ_ROW("Unknown", 0, HQ_TV_STRING),     HQ_ROW("Bridge", 1, HQ_TV_STRING),
    HQ_ROW("MultiBridge", 2, HQ_TV_STRING), HQ_ROW("LoadBalance", 3, HQ_TV_STRING),
    HQ_ROW("Operator", 4, HQ_TV_STRING),    HQ_ROW("PortBank", 10, HQ_TV_STRING),
};
// Two spellings share id 2, so "Load Balancing" and "LoadBalance" read as the same role.
// "Load-Balancing" matches no row, and a test relies on its being refused.
inline const KeywordRow kRoleWords[] = {
    HQ_ROW("Unknown", 0, HQ_TV_STRING),        HQ_ROW("Pooling", 1, HQ_TV_STRING),
    HQ_ROW("Load Balancing", 2, HQ_TV_STRING), HQ_ROW("LoadBalance", 2, HQ_TV_STRING),
    HQ_ROW("Initialization", 3, HQ_TV_STRING), HQ_ROW("Server", 4, HQ_TV_STRING),
};
// Hatcher has id 0, so a subId of 0 can be a word that was read and not just an unset field.
inline const KeywordRow kPeerWords[] = {HQ_ROW("Hatcher", 0, HQ_TV_STRING), HQ_ROW("Server", 1, HQ_TV_STRING)};
// All three words read as id 1, so only the value's text still tells 40 from 128.
inline const KeywordRow kKeyWords[] = {HQ_ROW("0", 1, HQ_TV_INTEGER), HQ_ROW("40", 1, HQ_TV_INTEGER),
                                       HQ_ROW("128", 1, HQ_TV_INTEGER)};

// Ids need not be unique or in order: ServerEncryptionAlgorithms and NETENCRYPTALGORITHM both
// carry 54, so a lookup by id finds an option under either name.
inline const KeywordRow kVocabulary[] = {
    HQ_ROW("Unknown", 0, HQ_TV_STRING),
    HQ_ROW("Name", 4, HQ_TV_STRING),
    HQ_ROW("Id", 5, HQ_TV_STRING),
    HQ_ROW("ClassIdentifier", 10, HQ_TV_STRING),
    HQ_ROW("HatcherRefID", 13, HQ_TV_STRING),
    HQ_ROW("LogFile", 14, HQ_TV_STRING),
    HQ_ROW("Verbose", 15, HQ_TV_STRING),
    HQ_DICT("NetEncrKey", 56, kKeyWords),
    HQ_ROW("NetMac", 57, HQ_TV_BOOLEAN),
    HQ_ROW("OperatorPassword", 16, HQ_TV_STRING),
    HQ_ROW("ServerRefID", 19, HQ_TV_STRING),
    HQ_ROW("UserID", 62, HQ_TV_STRING),
    HQ_ROW("Password", 63, HQ_TV_STRING),
    HQ_ROW("LogicalServerRefID", 36, HQ_TV_STRING),
    HQ_ROW("Command", 31, HQ_TV_STRING),
    HQ_ROW("LBAvailabilityTimeout", 28, HQ_TV_LONG),
    HQ_ROW("BalancingAlgorithm", 39, HQ_TV_STRING),
    HQ_ROW("TCPIPConnectionRefID", 42, HQ_TV_STRING),
    HQ_ROW("HostName", 50, HQ_TV_STRING),
    HQ_ROW("Port", 45, HQ_TV_LONG),
    HQ_ROW("Service", 46, HQ_TV_STRING),
    HQ_ROW("AuthenticationDomain", 58, HQ_TV_STRING),
    HQ_ROW("ServerEncryptionAlgorithms", 54, HQ_TV_STRING),
    HQ_DICT("ApplicationProtocol", 52, kProtocolWords),
    HQ_DICT("TransformRole", 37, kRoleWords),
    HQ_ROW("NETENCRYPTALGORITHM", 54, HQ_TV_STRING),
    HQ_ROW("LBClusterTimeout", 84, HQ_TV_LONG),
    HQ_DICT("PeerObject", 86, kPeerWords),
    HQ_ROW("Machine", 87, HQ_TV_STRING),
    HQ_ROW("UsageVersion", 105, HQ_TV_STRING),
    HQ_ROW("PublicType", 106, HQ_TV_STRING),
    HQ_ROW("GridLaunch", 124, HQ_TV_BOOLEAN),
    HQ_ROW("ServerContextRefID", 126, HQ_TV_STRING),
};

#undef HQ_ROW
#undef HQ_DICT

inline std::string narrow(std::u16string_view text) {
  std::string out;
  fileio::utf8FromUtf16(text, out);
  return out;
}

// Holds one set at a time. A test calls read and then looks into the set with group, option, texts
// and ids; another read frees the earlier set, so pointers taken from it must not be kept.
class EomresTest : public ::testing::Test {
 protected:
  void TearDown() override {
    hqTypedOptionSetFree(&pool, set);
    // With the set freed, anything still live in the pool is a block that the set did not reach,
    // which makes each test a leak check as well.
    EXPECT_EQ(pool.live(), 0u);
  }

  // Reads the answer (UTF-8, converted to UTF-16 as the server sends it).
  Status read(std::string_view xml) {
    std::u16string text;
    EXPECT_TRUE(fileio::appendUtf16FromUtf8(xml, text));
    return readUnits(text, uint32_t(text.size() * 2));
  }
  // Takes the byte count apart from the text, so that a test can pass a size that does not match
  // it.
  Status readUnits(const std::u16string& text, uint32_t bytes) {
    hqTypedOptionSetFree(&pool, set);
    // Cleared so that a read that fails without setting it cannot leave TearDown a set that was
    // already freed.
    set = nullptr;
    // Keeps only the posts of the latest read, so a test can count them exactly.
    sink.posts.clear();
    EomresRequest request;
    request.pool = &pool;
    request.answer = text.data();
    request.answerBytes = bytes;
    request.keywords = kVocabulary;
    request.keywordCount = int32_t(std::size(kVocabulary));
    request.sink = &sink;
    return readResults(request, &set, &count);
  }

  // Groups go by the object's Id, not its Name: the object named "Hatcher A" is found as "H".
  // Gives null when no group matches.
  TypedOptionGroup* group(std::string_view name) const {
    // Walks to the terminating null and does not use count, so the terminator is put to the test
    // too.
    for (TypedOptionGroup** g = set; g && *g; ++g)
      if (narrow({(*g)->name, (*g)->nameLength}) == name) return *g;
    return nullptr;
  }
  // Finds the nth option with this id, counting from 0. nth goes down only when the id matches, so
  // nth = 1 gives the second such option, and null there shows that there is just one. A null
  // group gives null, which lets a lookup by name be passed straight in.
  static const TypedOption* option(const TypedOptionGroup* g, uint32_t id, int nth = 0) {
    for (int32_t i = 0; g && i < g->entryCount; ++i)
      if (g->entries[i]->id == id && nth-- == 0) return g->entries[i];
    return nullptr;
  }
  // The option's value texts, joined by "|"; "(none)" without the option.
  static std::string texts(const TypedOption* o) {
    // Keeps a missing option apart from one whose only value is an empty text.
    if (!o) return "(none)";
    std::string out;
    for (int32_t i = 0; i < o->valueCount; ++i)
      out += (i ? "|" : "") + narrow({o->values[i]->text, o->values[i]->textLength});
    return out;
  }
  // The option ids of a group in order.
  static std::vector<uint32_t> ids(const TypedOptionGroup* g) {
    // A null group gives an empty list, the same as a group without options.
    std::vector<uint32_t> out;
    for (int32_t i = 0; g && i < g->entryCount; ++i) out.push_back(g->entries[i]->id);
    return out;
  }

  hq::testing::CountingPool pool;
  hq::testing::RecordingSink sink;
  TypedOptionGroup** set = nullptr;
  int32_t count = 0;
};

}  // namespace hq::eomres::testing

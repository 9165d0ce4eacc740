/*
 * Checks two questions asked of the known server classes: whether a server's class may serve a
 * requested class, and which port a class uses by default. The first runs a table of class pairs,
 * each with a fresh recording logger, and compares both the answer and the messages. The second
 * calls the port lookup with and without a callback that resolves service names. Classes are
 * passed as text with a length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hatcher/config/build/known_server_kinds.h"
#include "hq/text.h"
#include "runtime/testsupport/recording_logger.h"

namespace hq {
namespace {

// The texts mix upper and lower case on purpose: kMetadataOld is in capitals, so its match with
// kMetadataNew also needs a comparison of classes that ignores case. kUnknown stands for a class
// that is not in the list.
constexpr char16_t kWorkspace[] = u"cf7bc7e6-c7e8-11d5-87e3-00c04f38f9f6";
constexpr char16_t kWorkspaceOld[] = u"440196d4-90f0-11d0-9f41-00a024bb830c";
constexpr char16_t kPooled[] = u"620963ee-32bf-4128-bf5f-4b0df8ff90eb";
constexpr char16_t kMetadataNew[] = u"0217e202-b560-11db-ad91-001083ff6836";
constexpr char16_t kMetadataOld[] = u"2887E7D7-4780-11D4-879F-00C04F38F0DB";
constexpr char16_t kUnknown[] = u"11111111-2222-3333-4444-555555555555";

// One pair of classes with the expected answer. A message of 0 means that nothing at all may be
// logged.
struct MatchCase {
  const char* name;
  const char16_t* server;
  const char16_t* requested;
  uint8_t matches;
  uint32_t message;  // logged twice when the match fails
};

TEST(ServerClassMatch, FollowsKindsAndPorts) {
  // The rule is not symmetric: an unlisted server class accepts any request, while an unlisted
  // requested class is refused unless both are the same. An empty request or a leading part of the
  // null class, such as 0000, counts as no demand and matches. A text longer than the null class
  // does not.
  const std::vector<MatchCase> cases = {
      {"two standard workspace classes", kWorkspace, kWorkspaceOld, 1, 0},
      {"standard and pooled workspace", kPooled, kWorkspaceOld, 0, SHTC_MSG_CLASS_MISMATCH},
      {"metadata generations, other case", kMetadataNew, kMetadataOld, 1, 0},
      {"unlisted server class matches anything", kUnknown, kWorkspace, 1, 0},
      {"unlisted requested class", kWorkspace, kUnknown, 0, SHTC_MSG_CLASS_NOT_LISTED},
      {"same class", kUnknown, kUnknown, 1, 0},
      {"null class", kWorkspace, u"00000000-0000-0000-0000-000000000000", 1, 0},
      {"prefix of the null class", kWorkspace, u"0000", 1, 0},
      {"empty request", kWorkspace, u"", 1, 0},
      {"longer than the null class", kWorkspace, u"00000000-0000-0000-0000-0000000000000", 0,
       SHTC_MSG_CLASS_NOT_LISTED},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The formatter turns each message into one character made of the low 12 bits of its id. The
    // check below masks the expected id in the same way, so no message text is needed.
    testing::RecordingLogger logger(LOG_ALL, [](uint32_t id, va_list) { return std::u16string(1, char16_t(id & 0xfff)); });
    EXPECT_EQ(shtcServerClassMatchesClass(&logger, c.server, textLength(c.server), c.requested,
                                          textLength(c.requested)),
              c.matches);
    if (!c.message) {
      EXPECT_TRUE(logger.records.empty());
      continue;
    }
    // A refusal is logged twice, first as a plain record and then flagged as an error record.
    // ASSERT guards the indexing below, and a failure here also ends the remaining cases.
    ASSERT_EQ(logger.records.size(), 2u);
    EXPECT_EQ(logger.records[0].text[0], char16_t(c.message & 0xfff));
    EXPECT_EQ(logger.records[0].flags, 0u);
    EXPECT_EQ(logger.records[1].flags, HQ_LOG_ERROR_RECORD);
  }
}

TEST(KnownServerKinds, DefaultPortPrefersTheRegisteredService) {
  // Without a callback the port comes from the built-in list, and 0 is the answer for a class that
  // is not listed.
  EXPECT_EQ(shtcKnownServerDefaultPort(kPooled, 36, nullptr, nullptr), 8641);
  EXPECT_EQ(shtcKnownServerDefaultPort(kUnknown, 36, nullptr, nullptr), 0);
  // The callback knows one service only. For kWorkspace its 9591 overrides the list; for kPooled
  // it finds nothing, and the listed 8641 stands.
  auto registered = [](void*, const char16_t* service, uint32_t length, uint16_t* port) -> uint32_t {
    if (std::u16string(service, length) != u"zelworkspace") return HQ_E_VALUE_NOT_FOUND;
    *port = 9591;
    return 0;
  };
  EXPECT_EQ(shtcKnownServerDefaultPort(kWorkspace, 36, registered, nullptr), 9591);
  EXPECT_EQ(shtcKnownServerDefaultPort(kPooled, 36, registered, nullptr), 8641);
}

}  // namespace
}  // namespace hq

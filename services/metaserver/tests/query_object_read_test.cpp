// Object reads: one object whole, then the objects its associations list, not followed further.
#include <gtest/gtest.h>

#include "services/metaserver/query/metadata_query.h"
#include "services/metaserver/tests/query_fixture.h"

namespace hq::meta {
namespace {

// Asks readObject for one object by type and id and compares the complete xml text, so the order
// of elements, attributes and lists counts too. The objects after the first come in the order in
// which it lists them: the server, the extension, then the server context. The hatcher that the
// server refers to stays an ObjRef without an element of its own, which shows that reading stops
// after one step. Failures are checked through errorCount and an empty xml.
TEST(QueryObjectRead, TheObjectWholeThenWhatItLists) {
  const Repository repository = testing::testRepository();
  const QueryAnswer answer = readObject(repository, "LogicalServer", "A5LS0002.AW000002");
  ASSERT_EQ(answer.errorCount, 0) << answer.error;
  EXPECT_EQ(answer.xml,
            "<Objects><LogicalServer Id=\"A5LS0002.AW000002\" Name=\"Billing\"><UsingComponents><ObjRef "
            "Id=\"A5SV0003.AZ000013\"/></UsingComponents><Extensions><ObjRef Id=\"EX1\"/></Extensions>"
            "<UsedByComponents><ObjRef Id=\"A5SC0002.AX000002\"/></UsedByComponents></LogicalServer>"
            "<ServerComponent Id=\"A5SV0003.AZ000013\" Name=\"Billing\" PublicType=\"Server\"><UsingComponents>"
            "<ObjRef Id=\"A5HT0001.AZ000001\"/></UsingComponents><SourceConnections><ObjRef Id=\"CNS3\"/>"
            "</SourceConnections><UsedByComponents><ObjRef Id=\"A5LS0002.AW000002\"/></UsedByComponents>"
            "</ServerComponent><Extension Id=\"EX1\" Name=\"GridLaunch\" Value=\"Yes\"/><ServerContext "
            "Id=\"A5SC0002.AX000002\" Name=\"Billing\"><UsingComponents><ObjRef Id=\"A5LS0002.AW000002\"/>"
            "</UsingComponents></ServerContext></Objects>");
}

// This login has no associations in its answer, so the result is a single element, with UserID and
// Password among its attributes.
TEST(QueryObjectRead, ALoginForTheCredentialLookup) {
  const Repository repository = testing::testRepository();
  const QueryAnswer answer = readObject(repository, "Login", "LG1");
  ASSERT_EQ(answer.errorCount, 0) << answer.error;
  EXPECT_EQ(answer.xml, "<Objects><Login Id=\"LG1\" Name=\"lbadmin\" UserID=\"lbuser\" Password=\"s3cret\"/></Objects>");
}

TEST(QueryObjectRead, NoSuchObjectIsAnErrorCount) {
  const Repository repository = testing::testRepository();
  // The second row uses an id that does exist, but as a LogicalServer: type and id must both
  // match.
  const struct {
    const char* type;
    const char* id;
  } cases[] = {{"LogicalServer", "none"}, {"ServerComponent", "A5LS0002.AW000002"}, {"LogicalServer", ""}};
  for (const auto& c : cases) {
    const QueryAnswer answer = readObject(repository, c.type, c.id);
    EXPECT_EQ(answer.errorCount, 1) << c.id;
    EXPECT_TRUE(answer.xml.empty()) << c.id;
  }
}

}  // namespace
}  // namespace hq::meta

// The sessions' object service against a scripted metadata server: an object read, its
// associations and attributes, as the Extensions query of a logical server walks them.
#include "platform/rux/metadata/metadata_client.h"

#include <gtest/gtest.h>

#include "hq/call_ctx.h"
#include "platform/rux/metadata/tests/scripted_metadata_server.h"

namespace hq::rux {
namespace {

using namespace std::chrono_literals;
using testing::MetadataServerHarness;
using testing::Script;

// The answer holds three kinds of reference the test relies on: A5EX0001 and A5EX0002 are listed
// under Extensions and also present as objects, A5XX0001 is only referred to, and UsingComponents
// is there but empty.
const std::u16string kLogicalServerRead =
    u"<Objects><LogicalServer Id=\"A5LS0009.AW000009\" Name=\"Grid One\">"
    u"<Properties><Property PropertyName=\"BalancingAlgorithm\" DefaultValue=\"hqpickgrid\"/></Properties>"
    u"<Extensions><ObjRef Id=\"A5EX0001\"/><ObjRef Id=\"A5EX0002\"/></Extensions>"
    u"<UsingComponents/></LogicalServer>"
    u"<Extension Id=\"A5EX0001\" Name=\"Other\" Value=\"x\"><Owner><ObjRef Id=\"A5XX0001\"/></Owner></Extension>"
    u"<Extension Id=\"A5EX0002\" Name=\"GridLaunch\" Value=\"Yes\"/></Objects>";

class MetadataObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.configure(harness.connector(), u"Sample", 2000ms);
    objects = client.objects();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use objects without
    // checking it again.
    ASSERT_NE(objects, nullptr);
  }

  // Copies the text out and releases the value before returning, so a caller has nothing to free.
  // A failure gives "(none)", which fails a comparison with real text; a caller that expects the
  // failure passes status and looks at that instead.
  std::u16string attribute(RuxMetadataItem* item, std::u16string_view name, Status* status = nullptr) {
    RuxMetadataValue* value = nullptr;
    Status got = objects->attribute(&ctx, item, name.data(), static_cast<uint32_t>(name.size()), &value);
    if (status) *status = got;
    if (got != HQ_OK) return u"(none)";
    // The value is taken by pointer and length, not up to a terminator, and must be copied before
    // releaseValue.
    std::u16string text(value->text, value->length);
    objects->releaseValue(&ctx, value);
    return text;
  }

  // Returns the item whatever the status is, so that a test can check that a failed read leaves
  // the output null.
  RuxMetadataItem* read(std::u16string_view type, std::u16string_view id, Status* status) {
    RuxMetadataItem* item = nullptr;
    *status = objects->getObject(&ctx, type.data(), static_cast<uint32_t>(type.size()), id.data(),
                                 static_cast<uint32_t>(id.size()), &item);
    return item;
  }

  RuxMetadataItem* associated(RuxMetadataItem* object, std::u16string_view name) {
    // The output starts as an impossible non-null pointer, so a null result proves that
    // association wrote it. Had it been left untouched, the checks for null further down would
    // fail.
    RuxMetadataItem* first = reinterpret_cast<RuxMetadataItem*>(1);
    EXPECT_EQ(objects->association(&ctx, object, name.data(), static_cast<uint32_t>(name.size()), &first), HQ_OK);
    return first;
  }

  // Members are destroyed in reverse order, so the client goes before the harness. The connector
  // given to the client captures the harness and must not outlive it.
  MetadataServerHarness harness;
  MetadataClient client;
  RuxMetadataObjects* objects = nullptr;
  CallCtx ctx;
};

TEST_F(MetadataObjectsTest, AnObjectItsAssociationsAndTheirAttributesAreRead) {
  harness.server().setScript({HQ_OK, kLogicalServerRead, 0, false});
  ASSERT_EQ(objects->begin(&ctx), HQ_OK);
  Status status = HQ_OK;
  RuxMetadataItem* logicalServer = read(u"LogicalServer", u"A5LS0009.AW000009", &status);
  ASSERT_EQ(status, HQ_OK);
  EXPECT_EQ(attribute(logicalServer, u"Name"), u"Grid One");
  EXPECT_EQ(attribute(logicalServer, u"Id"), u"A5LS0009.AW000009");
  // Only the status matters here; the returned text would be "(none)".
  attribute(logicalServer, u"Nothing", &status);
  EXPECT_EQ(status, HQ_E_METADATA_NOT_FOUND);

  RuxMetadataItem* extensions = associated(logicalServer, u"Extensions");
  ASSERT_NE(extensions, nullptr);
  // The items of an association are chained through next in the order of their ObjRef elements:
  // A5EX0001, then A5EX0002, then null.
  ASSERT_NE(extensions->next, nullptr);
  EXPECT_EQ(extensions->next->next, nullptr);
  EXPECT_EQ(attribute(extensions, u"Name"), u"Other");
  EXPECT_EQ(attribute(extensions->next, u"Name"), u"GridLaunch");
  EXPECT_EQ(attribute(extensions->next, u"Value"), u"Yes");
  // A second-level reference is not in the read: only its Id is known.
  RuxMetadataItem* owner = associated(extensions, u"Owner");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(attribute(owner, u"Id"), u"A5XX0001");
  attribute(owner, u"Name", &status);
  EXPECT_EQ(status, HQ_E_METADATA_NOT_FOUND);
  // Properties are items of their own.
  RuxMetadataItem* properties = associated(logicalServer, u"Properties");
  ASSERT_NE(properties, nullptr);
  EXPECT_EQ(attribute(properties, u"DefaultValue"), u"hqpickgrid");

  // An empty association and one the object does not have look the same to the caller: HQ_OK with
  // a null item.
  EXPECT_EQ(associated(logicalServer, u"UsingComponents"), nullptr);
  EXPECT_EQ(associated(logicalServer, u"NoSuchAssociation"), nullptr);
  // Each item handed out by read or associated is released once. The two extensions go with one
  // release of their head, and the object they were reached from goes last, before end.
  objects->releaseObject(&ctx, properties);
  objects->releaseObject(&ctx, owner);
  objects->releaseObject(&ctx, extensions);
  objects->releaseObject(&ctx, logicalServer);
  objects->end(&ctx);

  auto calls = harness.server().calls();
  // One call for the whole walk: attributes and associations are answered from the first read,
  // without going back to the server.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, testing::kGetObjectIndex);
  EXPECT_EQ(calls[0].texts, (std::vector<std::u16string>{u"Sample", u"LogicalServer", u"A5LS0009.AW000009"}));
}

TEST_F(MetadataObjectsTest, AFailedReadHandsOutNothing) {
  struct Case {
    const char* what;
    Script script;
    Status expected;
  } cases[] = {
      {"no such object", {HQ_E_METADATA_NOT_FOUND, std::nullopt, 0, false}, HQ_E_METADATA_NOT_FOUND},
      {"no text", {HQ_OK, std::nullopt, 0, false}, HQ_E_METADATA_ANSWER},
      {"broken XML", {HQ_OK, u"<Objects><LogicalServer Id=\"A\">", 0, false}, HQ_E_METADATA_ANSWER},
      {"empty", {HQ_OK, u"<Objects/>", 0, false}, HQ_E_METADATA_ANSWER},
  };
  // The client stays connected across the cases and only the script changes. A failure status from
  // the server comes through as it is, while an HQ_OK with an unusable answer becomes
  // HQ_E_METADATA_ANSWER.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness.server().setScript(c.script);
    Status status = HQ_OK;
    EXPECT_EQ(read(u"LogicalServer", u"A", &status), nullptr);
    EXPECT_EQ(status, c.expected);
  }
  // The open connection is ended first, because refusing affects only connections made later; a
  // client still connected could go on reading over the old one.
  harness.endConnections();
  harness.refuseConnections(true);
  Status status = HQ_OK;
  EXPECT_EQ(read(u"LogicalServer", u"A", &status), nullptr);
  // The script still holds the empty answer of the last case, which would give
  // HQ_E_METADATA_ANSWER, so HQ_E_SOCKET shows that the server was not reached.
  EXPECT_EQ(status, HQ_E_SOCKET);
}

}  // namespace
}  // namespace hq::rux

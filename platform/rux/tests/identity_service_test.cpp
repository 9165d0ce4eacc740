// The runtime's identity service through a call context: identity texts resolved by the system's
// account database, and the GetIdentityInfo table.
#include <gtest/gtest.h>

#include <string>

#include "hq/rux_identity.h"
#include "platform/rux/tests/runtime_fixture.h"

namespace hq {
namespace {

// Obtains the identity service through a context for alice and releases it while that context is
// still open, since the release takes the context.
class IdentityServiceTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ctx = contextOf("alice");
    ASSERT_EQ(ctx.ctxOps->identityService(&ctx, &kRuxIdentityServiceIid, &service), HQ_OK);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp fails, so the service may still be null here.
    if (service) service->release(&ctx, 0);
    hqRuxCtxEnd(&ctx);
    RuntimeFixture::TearDown();
  }
  // Makes a runtime string of exactly these units, embedded zeros included; the caller frees it
  // with freeString.
  RuxString* text(const std::u16string& units) {
    RuxString* string = nullptr;
    EXPECT_EQ(ctx.ctxOps->newString(&ctx, 1, uint32_t(units.size()), &string), HQ_OK);
    units.copy(string->text(), units.size());
    return string;
  }
  static std::u16string textOf(const RuxString* string) { return std::u16string(string->text(), string->units()); }

  CallCtx ctx;
  RuxIdentityService* service = nullptr;
};

// A domain prefix does not change the result: SOMEDOMAIN\root answers the name root and id 0, just
// as root does. The last case holds five units with a zero in the middle; code that stopped at the
// zero would look up "ro" instead of refusing the whole text.
TEST_F(IdentityServiceTest, ResolvesAccountsAndAnswersTheirNameAndId) {
  struct Case {
    std::u16string identity;
    Status status;
  } const cases[] = {
      {u"root", HQ_OK},
      {u"SOMEDOMAIN\\root", HQ_OK},
      {u"no-such-account-hq", HQ_E_IDENTITY_UNKNOWN},
      {u"", HQ_E_IDENTITY_UNKNOWN},
      {std::u16string(u"ro\0ot", 5), HQ_E_IDENTITY_UNKNOWN},
  };
  RuxString* method = text(u"GetIdentityInfo");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.identity.begin(), c.identity.end()));
    RuxString* identity = text(c.identity);
    RuxIdentityRef* ref = nullptr;
    EXPECT_EQ(service->resolve(&ctx, identity, &ref), c.status);
    // Freed before the reference is used, so the reference must not depend on the identity string.
    ctx.ctxOps->freeString(&ctx, 1, identity);
    if (c.status != HQ_OK) {
      EXPECT_EQ(ref, nullptr);
      continue;
    }
    RuxNameValueTable* table = nullptr;
    // The table comes back with two rows in fixed order, name then id, and the id is decimal text.
    // Table and reference are each freed through the service that made them.
    ASSERT_EQ(service->invoke(&ctx, method, ref, nullptr, &table), HQ_OK);
    ASSERT_EQ(table->rows, 2u);
    EXPECT_EQ(textOf(table->name(0)), u"IdentityName");
    EXPECT_EQ(textOf(table->value(0)), u"root");
    EXPECT_EQ(textOf(table->name(1)), u"UserId");
    EXPECT_EQ(textOf(table->value(1)), u"0");
    service->freeTable(&ctx, table);
    service->freeReference(&ctx, ref);
  }
  ctx.ctxOps->freeString(&ctx, 1, method);
}

// An unknown method is refused even with a valid reference and leaves the table null, so there is
// only the reference to free. Asking the context for another interface id likewise leaves the
// output null.
TEST_F(IdentityServiceTest, RefusesOtherMethodsAndOtherInterfaces) {
  RuxString* identity = text(u"root");
  RuxIdentityRef* ref = nullptr;
  ASSERT_EQ(service->resolve(&ctx, identity, &ref), HQ_OK);
  RuxString* method = text(u"GetOtherInfo");
  RuxNameValueTable* table = nullptr;
  EXPECT_EQ(service->invoke(&ctx, method, ref, nullptr, &table), HQ_E_IDENTITY_METHOD);
  EXPECT_EQ(table, nullptr);
  service->freeReference(&ctx, ref);
  for (RuxString* string : {identity, method}) ctx.ctxOps->freeString(&ctx, 1, string);
  RuxIdentityService* other = nullptr;
  EXPECT_EQ(ctx.ctxOps->identityService(&ctx, &kRuxMetadataIid, &other), HQ_E_RUX_NO_INTERFACE);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
}  // namespace hq

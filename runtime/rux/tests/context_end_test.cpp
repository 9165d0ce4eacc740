/*
 * Checks how a bound context is ended and when a component reference is destroyed, using fakes for
 * the session and the runtime's tables. The fake session and context table append to one shared
 * journal, so a test compares the order of calls as well as their presence; the journal is global
 * and has to be cleared at the start of a test that reads it. The reference test uses an object
 * table that records destroyed pointers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/rux/comp_ref_use.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

std::vector<std::string> journal;

class JournalSession final : public RuxSession {
 public:
  void addRef() override {}
  void release() override { journal.push_back("release session"); }
  RuxAuthorization* authorization() override { return nullptr; }
  const char16_t* userName(uint32_t* length) override {
    *length = 0;
    return u"";
  }
};

class ClosingOps final : public RuxCtxOps {
 public:
  // Like the runtime's: the context is cleared except its session link and flags.
  void closeCtx(CallCtx* ctx, RuxCtxOps* table) override {
    // hqRuxCtxEnd must pass the context's own table; another pointer changes the entry and fails
    // the comparison.
    journal.push_back(table == this ? "closeCtx" : "closeCtx with a foreign table");
    // From here a call through ctxOps would hit null, so hqRuxCtxEnd has to be done with the table
    // once the close returns.
    ctx->ctxOps = nullptr;
  }
  Status newString(CallCtx*, uint32_t, uint32_t, RuxString**) override { return HQ_E_NOT_SUPPORTED; }
  void freeString(CallCtx*, uint32_t, RuxString*) override {}
  void freeArray(CallCtx*, uint32_t, uint32_t, uint32_t, uint32_t, RuxArray*) override {}
  Status newArray(CallCtx*, uint32_t, uint32_t, uint32_t, uint64_t, RuxArray**) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status resizeArray(CallCtx*, uint32_t, uint32_t, uint32_t, uint64_t, RuxArray**) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status queryInterfaceOut(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    return HQ_E_NOT_SUPPORTED;
  }
};

TEST(ContextEnd, ClosesThenReleasesAnOwnedSession) {
  journal.clear();
  JournalSession session;
  ClosingOps ops;
  CallCtx ctx;
  ctx.ctxOps = &ops;
  ctx.session = &session;
  hqRuxCtxEnd(&ctx);
  EXPECT_EQ(journal, (std::vector<std::string>{"closeCtx", "release session"}));
}

TEST(ContextEnd, LeavesASessionTheContextDoesNotOwn) {
  journal.clear();
  JournalSession session;
  ClosingOps ops;
  CallCtx ctx;
  ctx.ctxOps = &ops;
  ctx.session = &session;
  // With this flag set the session release is skipped and the journal ends after the close.
  ctx.flags = HQ_CTX_SESSION_NOT_OWNED;
  hqRuxCtxEnd(&ctx);
  EXPECT_EQ(journal, std::vector<std::string>{"closeCtx"});
}

class CountingObjOps final : public RuxObjOps {
 public:
  Status createByClsid(CallCtx*, const RuxUuid*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status newCompRef(RuxClassObject*, CallCtx*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status destroyCompRef(CallCtx*, CompRef* ref) override {
    // Records without freeing, since the reference under test lives on the stack.
    destroyed.push_back(ref);
    return HQ_OK;
  }
  Status countComponent(CallCtx*, int32_t, void*) override { return HQ_OK; }
  Status registerComponent(CallCtx*, uint32_t, CompRef*) override { return HQ_OK; }
  Status registerClass(CallCtx*, const RuxUuid*, RuxClassObject*) override { return HQ_OK; }
  Status unregisterClass(CallCtx*, const RuxUuid*) override { return HQ_OK; }
  std::vector<CompRef*> destroyed;
};

TEST(CompRefUse, OnlyTheLastDropDestroysTheReference) {
  CountingObjOps ops;
  CallCtx ctx;
  ctx.objOps = &ops;
  CompRef ref;
  ref.useCount = 2;  // the creator's and an interface's
  // fetch_sub returns 2 here, so the count falls to 1 and nothing is destroyed.
  hqRuxDropCompRefUse(&ctx, &ref);
  EXPECT_EQ(ref.useCount.load(), 1u);
  EXPECT_TRUE(ops.destroyed.empty());
  hqRuxDropCompRefUse(&ctx, &ref);
  EXPECT_EQ(ops.destroyed, std::vector<CompRef*>{&ref});
}

}  // namespace
}  // namespace hq

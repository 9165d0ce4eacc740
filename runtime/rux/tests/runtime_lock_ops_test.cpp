/*
 * Runs the string and array wrappers against a fake lock and a fake operation table that write to
 * the same journal, which shows whether an operation fell between acquire and release. One table
 * of cases drives both tests, once with a lock in the context and once without. The fake
 * operations answer with a failure, so a status that gets lost on the way back is noticed.
 */
#include "runtime/rux/runtime_lock_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hq/host_lock.h"

namespace hq {
namespace {

// Records, in order, the lock's acquire and release and each runtime operation with the flag
// it saw.
struct Journal {
  std::vector<std::string> entries;
  void add(const std::string& what) { entries.push_back(what); }
};

class JournalLock final : public HostLock {
 public:
  explicit JournalLock(Journal& journal) : journal_(journal) {}
  void release() override {}
  Status hqLockAcquire(uint8_t exclusive, uint8_t wait) override {
    // Both arguments go into the entry as digits, so "acquire 11" means exclusive 1 and wait 1.
    journal_.add("acquire " + std::to_string(exclusive) + std::to_string(wait));
    return HQ_OK;
  }
  void hqLockRelease() override { journal_.add("release"); }

 private:
  Journal& journal_;
};

class JournalOps final : public RuxCtxOps {
 public:
  JournalOps(Journal& journal, Status answer) : journal_(journal), answer_(answer) {}
  void closeCtx(CallCtx*, RuxCtxOps*) override {}
  Status newString(CallCtx* ctx, uint32_t mode, uint32_t, RuxString**) override {
    return note(ctx, "newString", mode);
  }
  void freeString(CallCtx* ctx, uint32_t mode, RuxString*) override { note(ctx, "freeString", mode); }
  void freeArray(CallCtx* ctx, uint32_t mode, uint32_t withElements, uint32_t, uint32_t,
                 RuxArray*) override {
    // withElements becomes part of the name: "freeArray1" proves that the wrapper asked for the
    // elements to be freed too.
    note(ctx, "freeArray" + std::to_string(withElements), mode);
  }
  Status newArray(CallCtx* ctx, uint32_t mode, uint32_t, uint32_t, uint64_t, RuxArray**) override {
    return note(ctx, "newArray", mode);
  }
  Status resizeArray(CallCtx* ctx, uint32_t mode, uint32_t, uint32_t, uint64_t, RuxArray**) override {
    return note(ctx, "resizeArray", mode);
  }
  Status queryInterfaceOut(CompRef*, CallCtx*, const RuxUuid*, RuxInterface**) override {
    return HQ_E_NOT_SUPPORTED;
  }

 private:
  Status note(CallCtx* ctx, const std::string& name, uint32_t mode) {
    // The flag is sampled during the operation, because the wrapper clears it again before the
    // test gets control back.
    bool held = ctx->flags & HQ_CTX_RUNTIME_LOCK_HELD;
    journal_.add(name + " mode " + std::to_string(mode) + (held ? " held" : " not held"));
    return answer_;
  }
  Journal& journal_;
  Status answer_;
};

struct Case {
  const char* name;
  std::function<Status(CallCtx*)> call;
  // The expected journal text without its ending; the tests append " held" or " not held".
  const char* entry;
  // False for the two void wrappers, whose operation reports HQ_OK to the lock helper whatever the
  // table does.
  bool returnsStatus;
};

// The output pointers s and a may start uninitialized, because JournalOps never reads or writes
// them.
const Case kCases[] = {
    {"newString", [](CallCtx* c) { RuxString* s; return hqRuxNewString(c, 4, &s); }, "newString mode 1", true},
    {"freeString", [](CallCtx* c) { hqRuxFreeString(c, nullptr); return HQ_OK; }, "freeString mode 1", false},
    {"newArray", [](CallCtx* c) { RuxArray* a; return hqRuxNewArray(c, RUX_ARRAY_UUID, 2, &a); }, "newArray mode 1", true},
    {"resizeArray", [](CallCtx* c) { RuxArray* a = nullptr; return hqRuxResizeArray(c, RUX_ARRAY_UUID, 2, &a); }, "resizeArray mode 1", true},
    {"freeArray", [](CallCtx* c) { hqRuxFreeArray(c, RUX_ARRAY_STRING, nullptr); return HQ_OK; }, "freeArray1 mode 1", false},
};

TEST(RuntimeLockOps, EachOperationRunsUnderTheLockWithTheFlagSet) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    JournalLock lock(journal);
    JournalOps ops(journal, HQ_E_NOMEM);
    CallCtx ctx;
    ctx.ctxOps = &ops;
    ctx.runtimeLock = &lock;
    // An unrelated flag set beforehand shows that the wrapper clears its own bit and not the whole
    // word.
    ctx.flags = HQ_CTX_SESSION_NOT_OWNED;
    Status status = c.call(&ctx);
    std::vector<std::string> expected{"acquire 11", std::string(c.entry) + " held", "release"};
    EXPECT_EQ(journal.entries, expected);
    EXPECT_EQ(ctx.flags, HQ_CTX_SESSION_NOT_OWNED);  // the flag is gone again, others kept
    // The free operations end with HQ_OK here although the fake answered HQ_E_NOMEM, since their
    // wrappers drop that answer.
    EXPECT_EQ(ctx.lastStatus, c.returnsStatus ? HQ_E_NOMEM : HQ_OK);
    if (c.returnsStatus) {
      EXPECT_EQ(status, HQ_E_NOMEM);
    }
  }
}

TEST(RuntimeLockOps, WithoutALockTheOperationRunsDirectly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    JournalOps ops(journal, HQ_E_NOMEM);
    CallCtx ctx;
    // runtimeLock stays null, so the helper calls the operation straight away and never sets the
    // flag.
    ctx.ctxOps = &ops;
    c.call(&ctx);
    EXPECT_EQ(journal.entries, std::vector<std::string>{std::string(c.entry) + " not held"});
  }
}

}  // namespace
}  // namespace hq

// The grid information query of a grid service: which user map and grid information calls reach
// hqegrid, with which identity, for each user-map answer and each shape of the identity table the
// runtime's identity service answers.
#include <string>
#include <utility>
#include <vector>

#include "hatcher/launch/grid/tests/grid_fixture.h"
#include "hq/rux_identity.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {
namespace {

// The identity service of a test: resolves every text but one, and answers a scripted table.
class ScriptedIdentity final : public RuxIdentityService {
 public:
  Status addRef(CallCtx*, uint32_t*) override { return HQ_OK; }
  // Lowers the count that IdentityContexts::identityService raised when it handed the service out,
  // so uses returns to zero once every hand-out has been released.
  Status release(CallCtx*, uint32_t) override {
    --uses;
    return HQ_OK;
  }
  Status resolve(CallCtx*, const RuxString* text, RuxIdentityRef** out) override {
    // The text is recorded before the refusal is decided, so a refused query can still be checked
    // for the user it asked about.
    resolved.emplace_back(text->text(), text->units());
    if (refuse) return HQ_E_IDENTITY_UNKNOWN;
    *out = reinterpret_cast<RuxIdentityRef*>(new int(1));
    return HQ_OK;
  }
  Status invoke(CallCtx* ctx, const RuxString* method, RuxIdentityRef*, const RuxArray* args,
                RuxNameValueTable** out) override {
    methods.emplace_back(method->text(), method->units());
    // Tells a missing argument array (-1) from an empty one (0); -2, the initial value, means that
    // invoke was never reached.
    argumentCount = args ? int(args->count) : -1;
    auto* table = new RuxNameValueTable{rows.size(), columnMajor, new RuxString*[2 * rows.size()]};
    for (size_t row = 0; row < rows.size(); ++row) {
      // Both layouts hold the same 2 * rows cells. With three rows, row 1 has its name and value
      // in cells 2 and 3 when stored row by row, and in cells 1 and 4 when stored column by
      // column.
      size_t name = columnMajor ? row : 2 * row, value = columnMajor ? rows.size() + row : 2 * row + 1;
      table->cells[name] = text(ctx, rows[row].first);
      table->cells[value] = text(ctx, rows[row].second);
    }
    *out = table;
    return HQ_OK;
  }
  void freeReference(CallCtx*, RuxIdentityRef* ref) override { delete reinterpret_cast<int*>(ref); }
  void freeTable(CallCtx* ctx, RuxNameValueTable* table) override {
    // invoke fills every cell in either layout, so one flat pass frees all names and values. The
    // strings go back through the context with mode 1, the mode text() made them with, and they
    // must go before the cell array that points to them.
    for (uint64_t i = 0; i < 2 * table->rows; ++i) ctx->ctxOps->freeString(ctx, 1, table->cells[i]);
    delete[] table->cells;
    delete table;
  }
  static RuxString* text(CallCtx* ctx, const std::u16string& units) {
    RuxString* string = nullptr;
    ctx->ctxOps->newString(ctx, 1, uint32_t(units.size()), &string);
    units.copy(string->text(), units.size());
    return string;
  }

  bool refuse = false;
  uint8_t columnMajor = 0;
  std::vector<std::pair<std::u16string, std::u16string>> rows;
  std::vector<std::u16string> resolved, methods;
  int argumentCount = -2;
  int uses = 0;
};

// Contexts of the runtime whose identity service is the scripted one: every other entry is the
// runtime's own.
class IdentityContexts final : public RuxSessionFactory, public RuxCtxOps {
 public:
  explicit IdentityContexts(ScriptedIdentity* identity) : identity_(identity) {}
  Status bind(CallCtx* storage, uint64_t size, RuxFactoryCell*) override {
    // The runtime binds the context first, which gives it a real operations table to save and
    // wrap; a failed bind is returned with the storage's operations left alone.
    Status status = hqRuxSessionBind(storage, size, nullptr);
    if (status != HQ_OK) return status;
    // Must be saved before the next line replaces it: otherwise real_ would point to this object
    // and each forwarded call would call itself without end.
    real_ = storage->ctxOps;
    storage->ctxOps = this;
    return HQ_OK;
  }
  // The runtime is handed its own operations table instead of the one the caller passed.
  void closeCtx(CallCtx* ctx, RuxCtxOps*) override { real_->closeCtx(ctx, real_); }
  Status newString(CallCtx* ctx, uint32_t mode, uint32_t units, RuxString** out) override {
    return real_->newString(ctx, mode, units, out);
  }
  void freeString(CallCtx* ctx, uint32_t mode, RuxString* string) override { real_->freeString(ctx, mode, string); }
  void freeArray(CallCtx* ctx, uint32_t mode, uint32_t withElements, uint32_t type, uint32_t reserved,
                 RuxArray* array) override {
    real_->freeArray(ctx, mode, withElements, type, reserved, array);
  }
  Status newArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved, uint64_t count,
                  RuxArray** out) override {
    return real_->newArray(ctx, mode, type, reserved, count, out);
  }
  Status resizeArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved, uint64_t count,
                     RuxArray** array) override {
    return real_->resizeArray(ctx, mode, type, reserved, count, array);
  }
  Status queryInterfaceOut(CompRef* ref, CallCtx* ctx, const RuxUuid* iid, RuxInterface** out) override {
    return real_->queryInterfaceOut(ref, ctx, iid, out);
  }
  // The one entry that is not forwarded. Another interface id is refused before uses is raised, so
  // a refusal needs no release.
  Status identityService(CallCtx*, const RuxUuid* iid, RuxIdentityService** out) override {
    if (!(*iid == kRuxIdentityServiceIid)) return HQ_E_RUX_NO_INTERFACE;
    ++identity_->uses;
    *out = identity_;
    return HQ_OK;
  }

 private:
  ScriptedIdentity* identity_;
  RuxCtxOps* real_ = nullptr;
};

// Runs oblsGridQueryInfo against a grid service whose contexts come from IdentityContexts, then
// compares the calls that reached the grid double.
class GridQueryInfo : public GridFixture {
 protected:
  void SetUp() override {
    GridFixture::SetUp();
    // Installed before the service is made, so contexts bound through the state's factory from
    // here on reach the scripted identity service.
    state.sessionFactory = &contexts;
    ASSERT_NE(makeService(LaunchMode::kPlain), nullptr);
    service = static_cast<GridLaunchService*>(def.launchService);
    // Making the service already queries the grid once, so the count is taken afterwards to keep
    // that call out of the results.
    made = grid.calls().size();
  }
  // The calls since the service was made, as "op(identity)".
  std::vector<std::string> callsSinceMade() {
    std::vector<std::string> out;
    std::vector<GridDouble::Call> calls = grid.calls();
    for (size_t i = made; i < calls.size(); ++i) {
      const GridDouble::Call& c = calls[i];
      std::string identity(c.identity.begin(), c.identity.end());
      EXPECT_EQ(c.appServer, u"GridApp");
      // A mapping reads "map alice (Alice Grid)" and an information query "info (griduser)"; an
      // operation other than kUserMap is also written as "info".
      out.push_back((c.op == GridDouble::kUserMap ? "map " + std::string(c.user.begin(), c.user.end()) + " "
                                                  : std::string("info ")) + "(" + identity + ")");
    }
    return out;
  }
  Status query(LaunchClient* from) {
    GridInfo info{};
    // With the size left at zero, the query can succeed only if oblsGridQueryInfo sets it before
    // asking the grid.
    info.size = 0;
    Status status = oblsGridQueryInfo(service, from, &info);  // the double refuses an unsized record
    // Only a successful query leaves information to give back.
    if (status == HQ_OK) grid.gridInfoFree(&info, 0);
    return status;
  }

  ScriptedIdentity identity;
  // Keeps a pointer to identity, which is therefore declared first and destroyed last.
  IdentityContexts contexts{&identity};
  GridLaunchService* service = nullptr;
  // Index of the first grid call that callsSinceMade reports; tests move it forward before each
  // case.
  size_t made = 0;
};

// Crosses every table shape with every user-map answer, since the shape decides what the map is
// asked with and the answer decides whether the information query follows.
TEST_F(GridQueryInfo, UserMapAnswerByIdentityTableShape) {
  struct Shape {
    const char* what;
    bool refuse;
    uint8_t columnMajor;
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    // The first matching row wins, whatever its case: "Alice Grid" is taken over "second", and
    // "identityNAME" matches, but "IdentityNames" does not. Without a match the map is still
    // asked, with an empty identity.
    std::string identityName;  // what the user map is asked with
  } const shapes[] = {
      {"row by row", false, 0, {{u"UserId", u"7"}, {u"IdentityName", u"Alice Grid"}, {u"IdentityName", u"second"}}, "Alice Grid"},
      {"column by column, name in another case", false, 1, {{u"UserId", u"7"}, {u"identityNAME", u"alice.c"}}, "alice.c"},
      {"no IdentityName row", false, 0, {{u"UserId", u"7"}, {u"IdentityNames", u"x"}}, ""},
      {"empty table", false, 1, {}, ""},
      {"identity text names no account", true, 0, {}, ""},
  };
  // Four grid statuses count as "no mapping": the query goes on with an empty identity and
  // succeeds. Any other failure, such as the value just past HQ_E_GRID_81C, is returned unchanged
  // and no information is asked for.
  struct Answer {
    Status userMap;
    Status status;         // of the query
    std::string identity;  // what gridInfoQuery is asked with
    bool infoQueried;
  } const answers[] = {
      {HQ_OK, HQ_OK, "griduser", true},
      {HQ_E_GRID_817, HQ_OK, "", true},
      {HQ_E_GRID_81A, HQ_OK, "", true},
      {HQ_E_GRID_81B, HQ_OK, "", true},
      {HQ_E_GRID_81C, HQ_OK, "", true},
      {HQ_E_GRID_81C + 1, HQ_E_GRID_81C + 1, "", false},
      {HQ_E_PERMISSION_DENIED, HQ_E_PERMISSION_DENIED, "", false},
  };
  for (const Shape& shape : shapes)
    for (const Answer& answer : answers) {
      SCOPED_TRACE(std::string(shape.what) + ", user map 0x" + std::to_string(answer.userMap));
      identity.refuse = shape.refuse;
      identity.columnMajor = shape.columnMajor;
      identity.rows = shape.rows;
      identity.resolved.clear();
      grid.userMapAnswer = answer.userMap;
      made = grid.calls().size();
      // Cleared for each case, so an error logged by an earlier one cannot satisfy the check
      // below.
      logger.records.clear();
      // A refused identity ends the query before the grid is called, so the scripted user-map
      // answer makes no difference here.
      if (shape.refuse) {
        EXPECT_EQ(query(&client), HQ_E_IDENTITY_UNKNOWN);
        EXPECT_EQ(callsSinceMade(), std::vector<std::string>{});
        // The log carries a different status from the one the caller gets.
        EXPECT_TRUE(logged(HQ_E_NO_TASK, LOG_ERROR));
      } else {
        EXPECT_EQ(query(&client), answer.status);
        std::vector<std::string> expected{"map alice (" + shape.identityName + ")"};
        if (answer.infoQueried) expected.push_back("info (" + answer.identity + ")");
        EXPECT_EQ(callsSinceMade(), expected);
        // methods is not cleared between cases, so only its newest entry belongs to this query.
        EXPECT_EQ(identity.methods.back(), u"GetIdentityInfo");
        EXPECT_EQ(identity.argumentCount, 0);
      }
      // Exactly one resolve per query, in the refused case too.
      EXPECT_EQ(identity.resolved, std::vector<std::u16string>{u"alice"});
      EXPECT_EQ(identity.uses, 0) << "the identity service was not released";
      EXPECT_EQ(statePool.live(), 0u) << "the identity name was not freed";
    }
}

// Only an own-kind definition's client is mapped: without a client, without a user, or for a
// definition of a known kind, the grid information is asked without an identity and the runtime
// is not asked at all.
TEST_F(GridQueryInfo, NoMappingWithoutAnOwnKindClientWithAUser) {
  FakeClient anonymous;
  anonymous.userText.clear();
  struct Case {
    const char* what;
    LaunchClient* client;
    uint8_t ownKind;
  } const cases[] = {
      {"no client", nullptr, 1},
      {"a client without a user", &anonymous, 1},
      {"a definition of a known kind", &client, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    def.ownKind = c.ownKind;
    made = grid.calls().size();
    EXPECT_EQ(query(c.client), HQ_OK);
    EXPECT_EQ(callsSinceMade(), std::vector<std::string>{"info ()"});
  }
  // Nothing clears resolved between the cases, so this one check covers all three.
  EXPECT_TRUE(identity.resolved.empty());
  def.ownKind = 1;
}

TEST_F(GridQueryInfo, AFailedInformationQueryIsTheQuerysStatus) {
  // The user map may answer this status and the query still succeeds; from the information query
  // itself it is a failure and reaches the caller.
  grid.answers[GridDouble::kInfoQuery] = HQ_E_GRID_817;
  identity.rows = {{u"IdentityName", u"alice"}};
  EXPECT_EQ(query(&client), HQ_E_GRID_817);
  grid.answers[GridDouble::kInfoQuery] = HQ_OK;
}

}  // namespace
}  // namespace hq::testing

// The cluster-wide operations: one ServerAdministration call per running member (stop, deferred
// stop, pause, continue, reset counters), or the members' lists gathered into the caller's arrays
// (clients, server states, sessions), each array exactly as long as what was gathered.
#include <cstring>
#include <string>
#include <vector>

#include "balancer/processor/adapter/lb_adapter.h"
#include "hq/cluster_admin.h"
#include "hq/rux_runtime_classes.h"

namespace hq {
namespace {

namespace method = clusteradmin::method;

// Runs one administration operation over a cluster's running members. LbAdapter::apply picks a
// visitor for the kind and hands it to forEachInstance; the simple visitor only makes its call,
// while the collecting ones append rows to a shared Columns. Only after the whole visit succeeded
// does store turn the columns into the caller's arrays, so a failure leaves the output slots null.
// Rows stay aligned because a visitor appends to each column it uses for every row, with textAt
// giving an empty text for a missing array or entry.
std::u16string textAt(const RuxArray* array, uint64_t i) {
  const RuxString* text = array && i < array->count ? array->strings()[i] : nullptr;
  return text ? std::u16string(text->text(), text->units()) : std::u16string();
}

// Takes the pointer by reference so that it is null afterwards, in a local as well as in a
// caller's output slot. The type must be the one the array was made or received with.
void freeArray(CallCtx* ctx, RuxArray*& array, uint32_t type) {
  if (array) ctx->ctxOps->freeArray(ctx, 1, 1, type, 0, array);
  array = nullptr;
}

// What the collecting kinds gather, one column per output array.
struct Columns {
  // The meaning of a column depends on the kind: texts[0] is the client, the state or the
  // session's owner, and texts[1] is the client host.
  std::vector<std::u16string> texts[2];
  // uuids[0] is the server for clients and states but the session id for sessions, whose server
  // goes to uuids[1].
  std::vector<RuxUuid> uuids[2];
  std::vector<double> times;
  std::vector<int32_t> seconds;
};

// Kinds 1 to 5: one method of the member's ServerAdministration.
class SimpleCall final : public LbMemberVisitor {
 public:
  explicit SimpleCall(uint16_t index) : index_(index) {}
  Status visit(CallCtx* ctx, const RuxUuid&, LbAdminLink* member) override {
    Status status = member->call(ctx, index_, nullptr, 0);
    return status == HQ_OK ? HQ_OK : lbAdapterFail(ctx, status);
  }

 private:
  uint16_t index_;
};

// Kind 6: clients, servers, client hosts, enter times.
class CollectClients final : public LbMemberVisitor {
 public:
  explicit CollectClients(Columns* columns) : columns_(columns) {}
  Status visit(CallCtx* ctx, const RuxUuid& uuid, LbAdminLink* member) override {
    RuxArray* clients = nullptr;
    RuxArray* hosts = nullptr;
    RuxArray* times = nullptr;
    ArgCell cells[3] = {lbArrayOut(&clients, RUX_ARRAY_STRING), lbArrayOut(&hosts, RUX_ARRAY_STRING),
                        lbArrayOut(&times, RUX_ARRAY_DATE_TIME)};
    Status status = member->call(ctx, method::kListClients, cells, 3);
    // The clients array sets the number of rows. If it has 3 entries and the times array 2, the
    // third row still gets a time, 0, and a short hosts array gives empty texts.
    const uint64_t count = clients ? clients->count : 0;
    for (uint64_t i = 0; status == HQ_OK && i < count; ++i) {
      columns_->texts[0].push_back(textAt(clients, i));
      columns_->uuids[0].push_back(uuid);
      columns_->texts[1].push_back(textAt(hosts, i));
      const double* values = times ? static_cast<const double*>(times->elements) : nullptr;
      columns_->times.push_back(values && i < times->count ? values[i] : 0);
    }
    freeArray(ctx, clients, RUX_ARRAY_STRING);
    freeArray(ctx, hosts, RUX_ARRAY_STRING);
    freeArray(ctx, times, RUX_ARRAY_DATE_TIME);
    return status == HQ_OK ? HQ_OK : lbAdapterFail(ctx, status);
  }

 private:
  Columns* columns_;
};

// Kind 7: servers and states, the state read as "Rux.ServerState" of the "Information"
// category "Rux". A member whose state cannot be read is left out.
class CollectStates final : public LbMemberVisitor {
 public:
  explicit CollectStates(Columns* columns) : columns_(columns) {}
  Status visit(CallCtx* ctx, const RuxUuid& uuid, LbAdminLink* member) override {
    LbLinkHold information(ctx);
    Status status = member->query(ctx, clusteradmin::kServerInformation, information.out());
    std::u16string state;
    bool found = false;
    if (status == HQ_OK) status = stateOf(ctx, information.get(), &state, &found);
    if (status != HQ_OK) return lbAdapterFail(ctx, status);
    // Returning before either push keeps the two columns the same length, and HQ_OK lets a member
    // without the attribute pass without failing the operation.
    if (!found) return HQ_OK;
    columns_->uuids[0].push_back(uuid);
    columns_->texts[0].push_back(std::move(state));
    return HQ_OK;
  }

 private:
  // Each step runs only while status is HQ_OK: make the texts, choose the category, adopt the
  // returned list, ask it for the attribute. No step returns early, so the frees at the end are
  // reached on all paths.
  static Status stateOf(CallCtx* ctx, LbAdminLink* information, std::u16string* state, bool* found) {
    RuxString* texts[4] = {};
    Status status = HQ_OK;
    const std::u16string_view words[4] = {u"Information", u"Rux", u"Rux.ServerState", u"value"};
    for (int i = 0; status == HQ_OK && i < 4; ++i) status = lbNewText(ctx, words[i], &texts[i]);
    RuxInterface* list = nullptr;
    ArgCell use[3] = {ruxArgCell<RUX_ARG_STRING>(texts[0]), ruxArgCell<RUX_ARG_STRING>(texts[1]),
                      ruxArgCell<RUX_ARG_INTERFACE_OUT>(&list)};
    if (status == HQ_OK) status = information->call(ctx, method::kUseCategory, use, 3);
    LbLinkHold items(ctx, status == HQ_OK ? information->adopt(list) : nullptr);
    if (status == HQ_OK && !items.get()) status = HQ_E_RUX_NO_INTERFACE;
    RuxArray* attribute = nullptr;
    ArgCell get[3] = {ruxArgCell<RUX_ARG_STRING>(texts[2]), ruxArgCell<RUX_ARG_STRING>(texts[3]),
                      lbArrayOut(&attribute, RUX_ARRAY_STRING)};
    if (status == HQ_OK) status = items.get()->call(ctx, kGetAttribute, get, 3);
    // The list's answer for an absent item is turned into success here, so *found stays false and
    // visit skips the member instead of failing.
    if (status == kNoSuchItem) status = HQ_OK;
    *found = status == HQ_OK && attribute && attribute->count > 0;
    if (*found) *state = textAt(attribute, 0);
    freeArray(ctx, attribute, RUX_ARRAY_STRING);
    for (RuxString* text : texts)
      if (text) ctx->ctxOps->freeString(ctx, 1, text);
    return status;
  }

  // FilteredList.GetAttribute (name, columns, out values): its fourth method, numbered as the
  // list's description numbers it.
  static constexpr uint16_t kGetAttribute = ruxEntryAt(kFilteredListClass, 0, 3).index;
  // Position 3 counts from zero. If the list's description were reordered, the build would stop
  // here instead of the wrong method being called.
  static_assert(kFilteredListClass.methods[ruxEntryAt(kFilteredListClass, 0, 3).slot].traceName ==
                "GetAttribute");
  static constexpr Status kNoSuchItem = 1;
  Columns* columns_;
};

// Kind 8: session ids, servers, owners, inactive seconds, for the caller's owner filter.
class CollectSessions final : public LbMemberVisitor {
 public:
  CollectSessions(Columns* columns, const RuxString* filter) : columns_(columns), filter_(filter) {}
  Status visit(CallCtx* ctx, const RuxUuid& uuid, LbAdminLink* member) override {
    LbLinkHold sessions(ctx);
    Status status = member->query(ctx, clusteradmin::kServerSessions, sessions.out());
    RuxArray* ids = nullptr;
    RuxArray* owners = nullptr;
    RuxArray* inactive = nullptr;
    ArgCell cells[4] = {ruxArgCell<RUX_ARG_STRING>(const_cast<RuxString*>(filter_)),
                        lbArrayOut(&ids, RUX_ARRAY_UUID), lbArrayOut(&owners, RUX_ARRAY_STRING),
                        lbArrayOut(&inactive, RUX_ARRAY_I32)};
    if (status == HQ_OK) status = sessions.get()->call(ctx, method::kSessionList, cells, 4);
    // The ids array sets the number of rows: 2 sessions on one server give two rows, with that
    // server's uuid repeated in uuids[1].
    const uint64_t count = ids ? ids->count : 0;
    for (uint64_t i = 0; status == HQ_OK && i < count; ++i) {
      columns_->uuids[0].push_back(ids->uuids()[i]);
      columns_->uuids[1].push_back(uuid);
      columns_->texts[0].push_back(textAt(owners, i));
      const int32_t* seconds = inactive ? static_cast<const int32_t*>(inactive->elements) : nullptr;
      columns_->seconds.push_back(seconds && i < inactive->count ? seconds[i] : 0);
    }
    freeArray(ctx, ids, RUX_ARRAY_UUID);
    freeArray(ctx, owners, RUX_ARRAY_STRING);
    freeArray(ctx, inactive, RUX_ARRAY_I32);
    return status == HQ_OK ? HQ_OK : lbAdapterFail(ctx, status);
  }

 private:
  Columns* columns_;
  const RuxString* filter_;
};

// One output array of exactly the gathered count.
class ArrayMaker {
 public:
  explicit ArrayMaker(CallCtx* ctx) : ctx_(ctx) {}

  Status texts(const std::vector<std::u16string>& values, RuxArray** out) {
    RuxArray* array = nullptr;
    Status status = make(RUX_ARRAY_STRING, values.size(), out, &array);
    // make has already recorded the array, so undo frees it even when a text in the middle fails.
    for (size_t i = 0; status == HQ_OK && i < values.size(); ++i) status = lbNewText(ctx_, values[i], &array->strings()[i]);
    return status;
  }
  Status uuids(const std::vector<RuxUuid>& values, RuxArray** out) {
    RuxArray* array = nullptr;
    Status status = make(RUX_ARRAY_UUID, values.size(), out, &array);
    if (status == HQ_OK && !values.empty()) std::memcpy(array->uuids(), values.data(), values.size() * sizeof(RuxUuid));
    return status;
  }
  // T must have the size of the type's elements, since the bytes are copied as they are: double
  // for RUX_ARRAY_DATE_TIME, int32_t for RUX_ARRAY_I32.
  template <class T>
  Status plain(uint32_t type, const std::vector<T>& values, RuxArray** out) {
    RuxArray* array = nullptr;
    Status status = make(type, values.size(), out, &array);
    if (status == HQ_OK && !values.empty()) std::memcpy(array->elements, values.data(), values.size() * sizeof(T));
    return status;
  }

  // Frees every array made when a later one failed.
  void undo() {
    // *out is the caller's own slot, so freeing also sets it back to null and leaves no pointer to
    // a freed array there.
    for (auto& [type, out] : made_) freeArray(ctx_, *out, type);
  }

 private:
  // Refuses a null slot, then hands the array to the caller's slot and records it before any
  // element is filled. A count of 0 still asks for an array, so an empty result is not reported as
  // null.
  Status make(uint32_t type, size_t count, RuxArray** out, RuxArray** array) {
    if (!out) return HQ_E_INVALID_ARG;
    Status status = ctx_->ctxOps->newArray(ctx_, 1, type, 0, count, array);
    if (status != HQ_OK) return status;
    *out = *array;
    made_.push_back({type, out});
    return HQ_OK;
  }

  CallCtx* ctx_;
  std::vector<std::pair<uint32_t, RuxArray**>> made_;
};

// The slots have their own order, not that of the columns: for clients out[1] takes the server
// uuids and out[2] the hosts from texts[1]. An array is made only if the one before it succeeded.
Status store(CallCtx* ctx, LbAdminKind kind, const Columns& columns, RuxArray** const* out) {
  ArrayMaker arrays(ctx);
  Status status = HQ_OK;
  switch (kind) {
    case LB_ADMIN_LIST_CLIENTS:
      status = arrays.texts(columns.texts[0], out[0]);
      if (status == HQ_OK) status = arrays.uuids(columns.uuids[0], out[1]);
      if (status == HQ_OK) status = arrays.texts(columns.texts[1], out[2]);
      if (status == HQ_OK) status = arrays.plain(RUX_ARRAY_DATE_TIME, columns.times, out[3]);
      break;
    case LB_ADMIN_SERVER_STATES:
      status = arrays.uuids(columns.uuids[0], out[0]);
      if (status == HQ_OK) status = arrays.texts(columns.texts[0], out[1]);
      break;
    case LB_ADMIN_LIST_SESSIONS:
      status = arrays.uuids(columns.uuids[0], out[0]);
      if (status == HQ_OK) status = arrays.uuids(columns.uuids[1], out[1]);
      if (status == HQ_OK) status = arrays.texts(columns.texts[0], out[2]);
      if (status == HQ_OK) status = arrays.plain(RUX_ARRAY_I32, columns.seconds, out[3]);
      break;
    default:
      break;
  }
  if (status != HQ_OK) arrays.undo();
  return status;
}

uint16_t simpleMethod(LbAdminKind kind) {
  switch (kind) {
    case LB_ADMIN_STOP: return method::kStopServer;
    case LB_ADMIN_DEFERRED_STOP: return method::kDeferredStopServer;
    case LB_ADMIN_PAUSE: return method::kPauseServer;
    case LB_ADMIN_CONTINUE: return method::kContinueServer;
    case LB_ADMIN_RESET_COUNTERS: return method::kResetPerformanceCounters;
    // 0 tells apply that the kind is not a simple one, which relies on no simple method having
    // index 0.
    default: return 0;
  }
}

}  // namespace

Status LbAdapter::apply(CallCtx* ctx, uint32_t visitFlags, LbAdminKind kind, const LbAdminOutputs& outputs) {
  // Cleared before anything can fail, so that an error leaves no old pointer behind. A null slot
  // is skipped here, but store refuses one it needs.
  for (RuxArray** out : outputs.arrays)
    if (out) *out = nullptr;
  Columns columns;
  Status status;
  if (const uint16_t index = simpleMethod(kind)) {
    SimpleCall visitor(index);
    return forEachInstance(ctx, visitFlags, &visitor);
  } else if (kind == LB_ADMIN_LIST_CLIENTS) {
    CollectClients visitor(&columns);
    status = forEachInstance(ctx, visitFlags, &visitor);
  } else if (kind == LB_ADMIN_SERVER_STATES) {
    CollectStates visitor(&columns);
    status = forEachInstance(ctx, visitFlags, &visitor);
  } else if (kind == LB_ADMIN_LIST_SESSIONS) {
    CollectSessions visitor(&columns, outputs.filter);
    status = forEachInstance(ctx, visitFlags, &visitor);
  } else {
    // An unknown kind is refused before any member is visited.
    return lbAdapterFail(ctx, HQ_E_INVALID_ARG);
  }
  // A visitor has already passed its own failure through lbAdapterFail. Rows gathered from earlier
  // members are dropped with columns.
  if (status != HQ_OK) return status;
  status = store(ctx, kind, columns, outputs.arrays);
  return status == HQ_OK ? HQ_OK : lbAdapterFail(ctx, status);
}

}  // namespace hq

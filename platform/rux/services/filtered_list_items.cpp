/*
 * Gathers the items of one category for one component from two sources: the statistics service,
 * which calls back a reader for each item, and a small table of the runtime's own items, read on
 * the spot. Listing collects the service's names through the caller's filter and the gate's hidden
 * names, then merges the runtime's names into their sorted places. Reading asks the service first
 * and falls back to the runtime's item only when the service finds none, so in both paths a
 * component's item wins over a runtime item of the same name. Running out of memory while the
 * service is asked comes back as HQ_E_NOMEM.
 */
#include "platform/rux/services/filtered_list_items.h"

#include <algorithm>
#include <new>

#include "hq/hqruxpeb.h"
#include "hq/rux_server_info.h"
#include "platform/rux/rux_runtime.h"

namespace hq::rux {

namespace {

// The hosting server's state word, when a hosting program lent it.
bool serverState(uint32_t* state) {
  // Both steps can come up empty: no host is lent, or the host has no server runtime. Either way
  // the state word is unavailable and `state` is left untouched.
  RuxServerHost* host = runtime().serverHost.load();
  ServerRuntime* server = host ? host->serverRuntime() : nullptr;
  if (!server) return false;
  *state = server->serverState();
  return true;
}

// A state outside the four named ones is shown as its decimal digits instead of failing the read.
// The digits are plain ASCII, so copying them char by char into UTF-16 is exact.
std::u16string stateText(uint32_t state) {
  switch (state) {
    case HQ_SERVER_STATE_RUNNING: return u"running";
    case HQ_SERVER_STATE_PAUSED: return u"paused";
    case HQ_SERVER_STATE_PAUSING: return u"pausing";
    case HQ_SERVER_STATE_STOPPING: return u"stopping";
    default: {
      std::string digits = std::to_string(state);
      return std::u16string(digits.begin(), digits.end());
    }
  }
}

// The runtime's own items, by category.
struct OwnItem {
  std::u16string_view category;
  std::u16string_view name;
};
// The order here carries no meaning, since listCategoryItems inserts each name at its sorted
// place. Properties has no entry, so that category holds only what the component registered.
constexpr OwnItem kOwnItems[] = {{kCategoryInformation, kServerStateItem},
                                 {kCategoryCounters, kCallsItem},
                                 {kCategoryCounters, kCallTimeItem}};

// The component's call figures as the item of that name.
bool figureItem(CompRef* owner, std::u16string_view name, ItemValue* out) {
  // Without an owner, or with an owner that keeps no figures, the counter items do not exist: they
  // are neither listed nor found, rather than shown as zero.
  const ServerInfoRec* figures = owner ? owner->serverInfo : nullptr;
  if (!figures) return false;
  if (name == kCallsItem) {
    out->kind = HQ_ITEM_COUNT;
    out->count = int64_t(figures->calls.load());
  } else if (name == kCallTimeItem) {
    out->kind = HQ_ITEM_SECONDS;
    out->time = figures->totalCallTime.load();
  } else {
    return false;
  }
  return true;
}

// The runtime's own item of that name, read now.
bool runtimeItem(CompRef* owner, std::u16string_view category, std::u16string_view name, ItemValue* out) {
  *out = ItemValue{};
  // Category and name are filled in before it is known whether the item exists, so after a false
  // return `out` is already overwritten and must not be used.
  out->category = category;
  out->name = name;
  if (category == kCategoryCounters) return figureItem(owner, name, out);
  uint32_t state = 0;
  if (category != kCategoryInformation || name != kServerStateItem || !serverState(&state))
    return false;
  out->kind = HQ_ITEM_TEXT;
  out->hasText = true;
  out->text = stateText(state);
  return true;
}

// What the component's gate hides from the caller.
class HiddenItems final : public StatisticsHiddenItems {
 public:
  // The name is copied, so the gate's buffer need not outlive the call.
  void hide(const char16_t* name, uint64_t nameLength, bool prefix) override {
    (prefix ? prefixes_ : names_).emplace_back(name, nameLength);
  }
  // Prefixes match from the start of the name and names match whole, both case-sensitively. With
  // prefix "Db." the item "Db.Reads" is hidden and "MyDb.Reads" is not; an empty prefix hides
  // every name.
  bool hides(std::u16string_view name) const {
    for (const std::u16string& prefix : prefixes_)
      if (name.starts_with(prefix)) return true;
    for (const std::u16string& hidden : names_)
      if (name == hidden) return true;
    return false;
  }

 private:
  std::vector<std::u16string> prefixes_;
  std::vector<std::u16string> names_;
};

// Keeps references to the filter and the hidden names, so both must outlive the collector, and the
// hidden names must be complete before the listing starts.
class NameCollector final : public StatisticsReader {
 public:
  NameCollector(const CategoryFilter& filter, const HiddenItems& hidden, std::vector<std::u16string>* names)
      : filter_(filter), hidden_(hidden), names_(names) {}
  void item(const StatisticsReading& r) override {
    std::u16string_view name(r.name, r.nameLength);
    if (filter_.admits(name) && !hidden_.hides(name)) names_->emplace_back(name);
  }

 private:
  const CategoryFilter& filter_;
  const HiddenItems& hidden_;
  std::vector<std::u16string>* names_;
};

// Turns a reading, whose strings are only borrowed pointers, into an ItemValue that owns its
// strings.
class ValueCopy final : public StatisticsReader {
 public:
  explicit ValueCopy(ItemValue* out) : out_(out) {}
  void item(const StatisticsReading& r) override {
    *out_ = ItemValue{};
    out_->category.assign(r.category, r.categoryLength);
    out_->name.assign(r.name, r.nameLength);
    out_->descriptionId = r.descriptionId;
    out_->flagA = r.flagA;
    out_->flagB = r.flagB;
    out_->kind = r.kind;
    out_->boolean = r.boolean;
    out_->time = r.time;
    out_->count = r.count;
    // Keeps an item with no text apart from one whose text is empty: a null pointer gives hasText
    // false, a non-null one of length 0 gives true.
    out_->hasText = r.text != nullptr;
    if (r.text) out_->text.assign(r.text, r.textLength);
  }

 private:
  ItemValue* out_;
};

}  // namespace

// The comparison is exact, case included. useCategory accepts any case because it first swaps the
// caller's spelling for the constant's.
bool knownCategory(std::u16string_view category) {
  return category == kCategoryInformation || category == kCategoryCounters ||
         category == kCategoryProperties;
}

// On failure `names` may already be cleared or partly filled, so it counts only with HQ_OK.
Status listCategoryItems(CompRef* owner, CallCtx* ctx, std::u16string_view category,
                         const CategoryFilter& filter, std::vector<std::u16string>* names) {
  if (!knownCategory(category)) return HQ_E_RUX_UNKNOWN_CATEGORY;
  try {
    names->clear();
    HiddenItems hidden;
    // A gate is optional, but one that fails ends the listing, so no names are given out without
    // its answer.
    if (StatisticsItemGate* gate = runtime().statistics.itemGate(owner))
      if (Status status = gate->hiddenItems(owner, ctx, &hidden)) return status;
    NameCollector collector(filter, hidden, names);
    Status status = runtime().statistics.listItems(
        owner, ctx, category.data(), static_cast<uint32_t>(category.size()), &collector);
    if (status != HQ_OK) return status;
    ItemValue own;
    for (const OwnItem& item : kOwnItems) {
      // The item is read, not just looked up, so one with no value at this moment, such as the
      // server state while no host is lent, stays out of the list.
      if (item.category != category || !runtimeItem(owner, category, item.name, &own) ||
          !filter.admits(own.name))
        continue;
      // A component's item of the same name is shown once, as the component's.
      auto at = std::lower_bound(names->begin(), names->end(), own.name);
      // The search needs `names` sorted by code unit, so it relies on the service delivering names
      // in that order. From "Aaa", "Zzz" in Counters, "Rux.Calls" goes in between; "Rux.CallTime"
      // then lands before it, as 'T' sorts below 's'.
      if (at == names->end() || *at != own.name) names->insert(at, own.name);
    }
  } catch (const std::bad_alloc&) {
    return HQ_E_NOMEM;
  }
  return HQ_OK;
}

Status readCategoryItem(CompRef* owner, CallCtx* ctx, std::u16string_view category,
                        std::u16string_view name, ItemValue* out) {
  if (!knownCategory(category)) return HQ_E_RUX_UNKNOWN_CATEGORY;
  // A name the service could not hold is no item of its, only perhaps one of the runtime's.
  if (name.empty() || name.size() > HQ_ITEM_NAME_MAX)
    return runtimeItem(owner, category, name, out) ? HQ_OK : HQ_E_RUX_ITEM_NOT_FOUND;
  try {
    ValueCopy copy(out);
    Status status = runtime().statistics.readItem(owner, ctx, category.data(),
                                                  static_cast<uint32_t>(category.size()),
                                                  name.data(), name.size(), &copy);
    // Success and every failure but "not found" end here, so a refusal by the service is not
    // covered up by a runtime item of the same name.
    if (status != HQ_E_RUX_ITEM_NOT_FOUND) return status;
    return runtimeItem(owner, category, name, out) ? HQ_OK : HQ_E_RUX_ITEM_NOT_FOUND;
  } catch (const std::bad_alloc&) {
    return HQ_E_NOMEM;
  }
}

}  // namespace hq::rux

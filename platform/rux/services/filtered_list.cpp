/*
 * Lets a caller read a component's category items through a list of names fixed at creation. init
 * takes over the owner's reference and the listing, call routes the slots to the four getters, and
 * close gives both up. Names come from the stored listing, while values are read from the owner at
 * each call and turned into text by column. The getters need a successful init and must not run
 * after close, since they use the listing unchecked.
 */
#include "platform/rux/services/filtered_list.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "platform/rux/classes/runtime_class_object.h"
#include "platform/rux/services/call_failure.h"
#include "platform/rux/services/filtered_list_arrays.h"
#include "platform/rux/services/filtered_list_items.h"
#include "platform/rux/services/filtered_list_values.h"
#include "platform/rux/services/service_text.h"
#include "runtime/unicode/case_map.h"

namespace hq::rux {

namespace {

enum class Column { kValue, kKind };

// The order here is the order getColumns reports and the order of the texts when no columns are
// named, so a caller can match the two by index.
constexpr std::pair<std::u16string_view, Column> kColumns[] = {
    {u"value", Column::kValue},
    {u"kind", Column::kKind},
};

// A plain result, not a failure: the list has no item of the name asked for.
constexpr Status kNoSuchItem = 1;

// Leaves *out untouched when no column matches, so callers must test the result before using it.
bool columnNamed(std::u16string_view name, Column* out) {
  name = trimBlanks(name);
  for (const auto& [columnName, column] : kColumns)
    if (hqStrEqualNoCase16(name.data(), name.size(), columnName.data(), columnName.size())) {
      *out = column;
      return true;
    }
  return false;
}

// A comma-separated column list; empty asks for every column.
bool columnList(std::u16string_view text, std::vector<Column>* out) {
  if (trimBlanks(text).empty()) {
    for (const auto& entry : kColumns) out->push_back(entry.second);
    return true;
  }
  // Columns keep the order asked for, and repeats stay: "kind, value,kind" gives three entries. An
  // empty piece names no column, so "value," is refused as a whole.
  while (true) {
    const size_t comma = text.find(u',');
    Column column;
    if (!columnNamed(text.substr(0, comma), &column)) return false;
    out->push_back(column);
    if (comma == std::u16string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// The value column converts the reading to text; the kind column needs only the item's kind.
std::u16string columnText(const ItemValue& value, Column column) {
  return column == Column::kValue ? itemValueText(value.reading()) : itemKindText(value.kind);
}

}  // namespace

Status FilteredList::init(CallCtx*, void* record) {
  auto* init = static_cast<FilteredListInit*>(record);
  // A list that already holds anything refuses a second record before touching it, so that record
  // remains the creator's.
  if (!init || owner_ || items_) return HQ_E_INVALID_ARG;
  owner_ = std::exchange(init->owner, nullptr);
  items_.reset(static_cast<FilteredListItems*>(std::exchange(init->items, nullptr)));
  // Checked only after both words are taken: if one was null, the other is already the list's, and
  // close copes with either missing.
  return owner_ && items_ ? HQ_OK : HQ_E_INVALID_ARG;
}

void FilteredList::close(CallCtx* ctx) {
  items_.reset();
  // The owner is cleared as its use is dropped, so a second close does not drop it twice.
  if (owner_) dropRuntimeUse(ctx, std::exchange(owner_, nullptr));
}

Status FilteredList::call(CallCtx* ctx, size_t slot, ArgCell* cells) {
  switch (slot) {
    case 0: return callSlot<kFilteredListClass, 0>(this, &FilteredList::getColumns, ctx, cells);
    case 1: return callSlot<kFilteredListClass, 1>(this, &FilteredList::getNames, ctx, cells);
    case 2: return callSlot<kFilteredListClass, 2>(this, &FilteredList::getItems, ctx, cells);
    case 3: return callSlot<kFilteredListClass, 3>(this, &FilteredList::getAttribute, ctx, cells);
    default: return HQ_E_RUX_NO_METHOD;
  }
}

Status FilteredList::getColumns(CallCtx* ctx, RuxArray** retval) {
  if (!retval) return refuseCall(ctx, HQ_E_INVALID_ARG);
  // The vector and its strings may throw on allocation; the caller gets a status instead of an
  // exception.
  try {
    std::vector<std::u16string> names;
    for (const auto& entry : kColumns) names.emplace_back(entry.first);
    Status status = makeStringArray(names, retval);
    return status == HQ_OK ? HQ_OK : refuseCall(ctx, status);
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
}

Status FilteredList::getNames(CallCtx* ctx, RuxArray** retval) {
  if (!retval) return refuseCall(ctx, HQ_E_INVALID_ARG);
  // Answers the stored names without asking the owner, so an item removed since is still listed
  // here although getItems leaves it out.
  Status status = makeStringArray(items_->names, retval);
  return status == HQ_OK ? HQ_OK : refuseCall(ctx, status);
}

Status FilteredList::getItems(CallCtx* ctx, RuxString* column, RuxArray** names, RuxArray** values) {
  Column wanted;
  // columnNamed runs last and sets wanted only when it succeeds, so past this line wanted holds a
  // column.
  if (!names || !values || !columnNamed(stringView(column), &wanted)) return refuseCall(ctx, HQ_E_INVALID_ARG);
  try {
    std::vector<std::u16string> shownNames;
    std::vector<std::u16string> texts;
    for (const std::u16string& name : items_->names) {
      ItemValue value;
      Status status = readCategoryItem(owner_, ctx, items_->category, name, &value);
      // Skipped before either push, so the two lists stay aligned: with names A, B, C and B
      // removed, both arrays have two entries, for A and C.
      if (status == HQ_E_RUX_ITEM_NOT_FOUND) continue;
      // Any other failure refuses the whole call; neither output has been written yet, so no
      // partial answer gets out.
      if (status != HQ_OK) return refuseCall(ctx, status);
      shownNames.push_back(name);
      texts.push_back(columnText(value, wanted));
    }
    Status status = makeStringArrays(shownNames, texts, names, values);
    return status == HQ_OK ? HQ_OK : refuseCall(ctx, status);
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
}

Status FilteredList::getAttribute(CallCtx* ctx, RuxString* name, RuxString* columns, RuxArray** retval) {
  try {
    std::vector<Column> wanted;
    if (!retval || !columnList(stringView(columns), &wanted)) return refuseCall(ctx, HQ_E_INVALID_ARG);
    const std::u16string_view asked = stringView(name);
    // Only names the filter admitted can be read, even if the owner has others. The match is
    // exact, case included, unlike that of column names.
    if (std::find(items_->names.begin(), items_->names.end(), asked) == items_->names.end())
      return kNoSuchItem;
    ItemValue value;
    Status status = readCategoryItem(owner_, ctx, items_->category, asked, &value);
    // The item was in the listing but its owner has removed it since. The answer is the same as
    // for an unknown name, and *retval is not written.
    if (status == HQ_E_RUX_ITEM_NOT_FOUND) return kNoSuchItem;
    if (status != HQ_OK) return refuseCall(ctx, status);
    std::vector<std::u16string> texts;
    // One text for each column asked for, in that order: "kind,value" gives the kind at 0 and the
    // value at 1.
    for (Column column : wanted) texts.push_back(columnText(value, column));
    status = makeStringArray(texts, retval);
    return status == HQ_OK ? HQ_OK : refuseCall(ctx, status);
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
}

}  // namespace hq::rux

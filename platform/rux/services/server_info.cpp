/*
 * Answers questions about the server and opens a category as a FilteredList object. Opening
 * matches the category's name, collects the item names that exist now, and hands them with a use
 * of the component to the new list through an init record. Whatever the list's init leaves in the
 * record is given back afterwards, so success and failure share one cleanup path.
 */
#include "platform/rux/services/server_info.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hq/rux.h"
#include "hq/rux_runtime_classes.h"
#include "platform/rux/classes/runtime_class_object.h"
#include "platform/rux/services/call_failure.h"
#include "platform/rux/services/filtered_list.h"
#include "platform/rux/services/filtered_list_arrays.h"
#include "platform/rux/services/filtered_list_items.h"
#include "runtime/unicode/case_map.h"

namespace hq::rux {

namespace {

constexpr std::u16string_view kCategories[] = {kCategoryInformation, kCategoryCounters,
                                               kCategoryProperties};

// The category's own spelling, or false.
bool categoryNamed(const RuxString* text, std::u16string_view* out) {
  if (!text) return false;
  // The result views one of the constants, not the caller's string, so it stays valid after the
  // call and passes the exact comparison in knownCategory.
  for (std::u16string_view category : kCategories)
    if (hqStrEqualNoCase16(text->text(), text->units(), category.data(), category.size())) {
      *out = category;
      return true;
    }
  return false;
}

// Gives back what a FilteredList's init did not take.
void releaseRecord(CallCtx* ctx, FilteredListInit* record) {
  // The record's fields double as ownership marks: a field still set was not taken and is released
  // here, and a null one is skipped. The cast restores the type the items were allocated with.
  delete static_cast<FilteredListItems*>(record->items);
  if (record->owner) dropRuntimeUse(ctx, record->owner);
}

}  // namespace

Status ServerInfo::isAdministrator(CompRef*, CallCtx* ctx, uint8_t* retval) {
  if (!ctx || !retval) return refuseCall(ctx, HQ_E_INVALID_ARG);
  // Without a session there is nobody to authorize, so the answer is "no" and not an error.
  uint8_t administrator = 0;
  if (RuxSession* session = ctx->session) {
    Status status = session->authorization()->authorizeCall(ctx, &administrator, session);
    if (status != HQ_OK) return refuseCall(ctx, status);
  }
  *retval = administrator ? 1 : 0;
  return HQ_OK;
}

Status ServerInfo::listCategories(CompRef*, CallCtx* ctx, RuxArray** retval) {
  if (!retval) return refuseCall(ctx, HQ_E_INVALID_ARG);
  try {
    std::vector<std::u16string> names(std::begin(kCategories), std::end(kCategories));
    Status status = makeStringArray(names, retval);
    return status == HQ_OK ? HQ_OK : refuseCall(ctx, status);
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
}

Status ServerInfo::useCategory(CompRef* ref, CallCtx* ctx, RuxString* category, RuxString* filter,
                               int32_t, int32_t, RuxInterface** retval) {
  if (!ref || !retval) return refuseCall(ctx, HQ_E_INVALID_ARG);
  std::u16string_view name;
  if (!categoryNamed(category, &name)) return refuseCall(ctx, HQ_E_RUX_UNKNOWN_CATEGORY);
  // Owned by the smart pointer until the record takes over, so the early refusals below free it.
  auto items = std::unique_ptr<FilteredListItems>(new (std::nothrow) FilteredListItems);
  if (!items) return refuseCall(ctx, HQ_E_NOMEM);
  try {
    items->category = name;
    Status status = listCategoryItems(ref, ctx, name, CategoryFilter::of(filter), &items->names);
    if (status != HQ_OK) return refuseCall(ctx, status);
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
  // This use belongs to the record and must be counted before the list is created, since either
  // the list keeps it or releaseRecord drops it. Relaxed order is enough for an increment made
  // while the caller's `ref` keeps the component alive.
  ref->useCount.fetch_add(1, std::memory_order_relaxed);
  FilteredListInit record{ref, {}, items.release()};
  Status status = newRuntimeReference(ctx, kFilteredListClass.clsid, &record,
                                      ruxclasses::kFilteredList, retval);
  // Needed after success as well as failure, because creation can fail before or after init took
  // the fields.
  releaseRecord(ctx, &record);
  return status == HQ_OK ? HQ_OK : refuseCall(ctx, status);
}

}  // namespace hq::rux

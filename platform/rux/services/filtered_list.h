// FilteredList: one information category of a component as UseCategory opens it. The list keeps
// the names its filter admitted when it was made, in order, and reads their values each time a
// method asks, so a counter shows its value of the moment; an item its owner removed meanwhile is
// left out (GetItems) or not found (GetAttribute).
//
// Columns are "value" and "kind" (filtered_list_values.h). GetItems and GetAttribute name columns
// without regard to case and refuse an unknown one with HQ_E_INVALID_ARG; an empty column list
// of GetAttribute asks for every column.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hq/rux_runtime_classes.h"
#include "platform/rux/classes/runtime_class.h"

namespace hq::rux {

// The listing a FilteredListInit hands over (its `items`).
struct FilteredListItems {
  std::u16string category;
  std::vector<std::u16string> names;
};

class FilteredList final : public RuntimeComponent {
 public:
  // Takes a FilteredListInit: the owner's use and the listing become the list's at once (the
  // record's words are cleared as they are taken), so whatever is still in the record after a
  // failed creation is the creator's to give back.
  Status init(CallCtx* ctx, void* record) override;
  Status call(CallCtx* ctx, size_t slot, ArgCell* cells) override;
  void close(CallCtx* ctx) override;

 private:
  Status getColumns(CallCtx* ctx, RuxArray** retval);
  Status getNames(CallCtx* ctx, RuxArray** retval);
  Status getItems(CallCtx* ctx, RuxString* column, RuxArray** names, RuxArray** values);
  Status getAttribute(CallCtx* ctx, RuxString* name, RuxString* columns, RuxArray** retval);

  CompRef* owner_ = nullptr;
  std::unique_ptr<FilteredListItems> items_;
};

}  // namespace hq::rux

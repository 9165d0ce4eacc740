// The mapping of an answer to option groups through a keyword table (docs/metadata.md,
// "Groups"): which objects are groups, which options each gets and their values read, before
// anything is taken from a pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hq/status.h"
#include "platform/extensions/hqeomres/answer_model.h"
#include "runtime/options/keyword_table.h"
#include "runtime/options/typed_value.h"

namespace hq::eomres {

struct PlannedValue {
  TypedValue read{};      // kind, sub id and value; the text is `text`
  std::u16string text;
  int64_t group = -1;     // a reference's group (index in the plan), or -1
};

struct PlannedOption {
  const KeywordRow* row;  // the name and id the option carries
  std::vector<PlannedValue> values;
};

struct PlannedGroup {
  std::u16string name;
  uint32_t kind;
  std::vector<PlannedOption> options;
};

// What a refused value was.
struct Refusal {
  std::u16string object;
  std::u16string option;
  std::u16string value;
  const char16_t* kind = u"";
};

struct Vocabulary {
  const KeywordRow* rows;
  int32_t count;
};

// The groups of the answer, in answer order: HQ_OK, or HQ_E_EOMRES_VALUE with the refusal.
Status planGroups(const Answer& answer, Vocabulary vocabulary, std::vector<PlannedGroup>* out, Refusal* refusal);

}  // namespace hq::eomres

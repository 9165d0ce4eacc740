// A search expression of a query (docs/metadata.md, "Queries") read into a tree: the small
// grammar the configuration, refresh and cluster queries are written in, nothing more. Anything
// outside it is refused with the reason, never guessed at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hq::meta {

struct Condition;

// `*` or a type name, then predicates that must all hold.
struct Selection {
  std::string type;  // empty for `*`: any type
  std::vector<Condition> predicates;
};

// One `Association/Selection` step of a path.
struct PathStep {
  std::string association;
  Selection selection;
};

struct Condition {
  enum Kind { kOr, kAnd, kNot, kEquals, kPath };
  Kind kind = kEquals;
  std::vector<Condition> operands;  // kOr and kAnd: two or more; kNot: one
  std::string attribute;            // kEquals: `@attribute = 'literal'` ("Id" is the id)
  std::string literal;
  std::vector<PathStep> path;       // kPath: holds when the path reaches an object
};

// The objects any alternative selects. `S or [C]` is a second alternative: S's type with the
// predicate C; `S and [C]` is S with C as one more predicate.
struct SearchExpression {
  std::vector<Selection> alternatives;
};

// Bounds of an expression: nesting of predicates and not(), and steps of one path.
inline constexpr int kMaxSearchNesting = 16;
inline constexpr size_t kMaxPathSteps = 16;

bool parseSearchExpression(std::string_view text, SearchExpression* out, std::string* error);

}  // namespace hq::meta

// Evaluates a search expression over repository objects. Every object looked at and every
// condition tried costs one unit of a budget, so that no expression, however nested or long,
// holds the server for long: a query whose budget runs out is refused.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "services/metaserver/query/search_expression.h"
#include "services/metaserver/repository/meta_repository.h"

namespace hq::meta {

// Steps one query may take in all (each candidate or object a path reaches, each condition).
inline constexpr uint64_t kQueryBudget = 5'000'000;

class SearchEvaluator {
 public:
  explicit SearchEvaluator(const Repository& repository, uint64_t budget = kQueryBudget)
      : repository_(repository), left_(budget) {}

  // Whether `object` is one the expression selects.
  bool selects(const SearchExpression& expression, const MetaObject& object);
  // The objects of `ids` (in their order, unknown ids passed over) that the expression selects.
  std::vector<const MetaObject*> filter(const SearchExpression& expression, const std::vector<std::string>& ids);

  // True once the budget ran out: every answer since is false and the query must be refused.
  bool exhausted() const { return exhausted_; }

 private:
  bool spend();
  bool matches(const Selection& selection, const MetaObject& object);
  bool holds(const Condition& condition, const MetaObject& object);
  bool reaches(const std::vector<PathStep>& path, size_t step, const MetaObject& from);

  const Repository& repository_;
  uint64_t left_;
  bool exhausted_ = false;
};

// The value `@name` compares: the id for "Id", else the attribute, or null when there is none.
const std::string* searchedValue(const MetaObject& object, std::string_view name);

}  // namespace hq::meta

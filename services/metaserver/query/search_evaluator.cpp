/*
 * Decides whether objects satisfy a search by walking the expression tree recursively. An
 * expression tries its alternatives, an alternative its type and predicates, and a path predicate
 * goes through the repository to other objects and matches those in turn. All of it draws on one
 * budget, which lasts as long as the evaluator and is not refilled between calls. A false result
 * is therefore final only while exhausted() is false.
 */
#include "services/metaserver/query/search_evaluator.h"

namespace hq::meta {

const std::string* searchedValue(const MetaObject& object, std::string_view name) {
  return name == "Id" ? &object.id : object.attribute(name);
}

// Exhaustion shows on the first step that cannot be paid, not on the last one paid: with a budget
// of 2, two calls succeed and the third sets the flag, which then stays.
bool SearchEvaluator::spend() {
  if (left_ == 0) exhausted_ = true;
  if (exhausted_) return false;
  --left_;
  return true;
}

// One matching alternative is enough; an expression without alternatives selects nothing.
bool SearchEvaluator::selects(const SearchExpression& expression, const MetaObject& object) {
  for (const Selection& alternative : expression.alternatives)
    if (matches(alternative, object)) return true;
  return false;
}

std::vector<const MetaObject*> SearchEvaluator::filter(const SearchExpression& expression,
                                                       const std::vector<std::string>& ids) {
  std::vector<const MetaObject*> kept;
  for (const std::string& id : ids) {
    const MetaObject* object = repository_.find(id);
    if (object && selects(expression, *object)) kept.push_back(object);
  }
  return kept;
}

// An empty type matches objects of every type. The step is paid even when the type differs, so
// long lists of unsuitable objects count too.
bool SearchEvaluator::matches(const Selection& selection, const MetaObject& object) {
  if (!spend()) return false;
  if (!selection.type.empty() && selection.type != object.type) return false;
  for (const Condition& predicate : selection.predicates)
    if (!holds(predicate, object)) return false;
  return true;
}

bool SearchEvaluator::holds(const Condition& condition, const MetaObject& object) {
  if (!spend()) return false;
  switch (condition.kind) {
    case Condition::kOr:
      for (const Condition& operand : condition.operands)
        if (holds(operand, object)) return true;
      return false;
    case Condition::kAnd:
      for (const Condition& operand : condition.operands)
        if (!holds(operand, object)) return false;
      return true;
    case Condition::kNot:
      // An exhausted budget makes every answer false: not() must not turn that into true.
      return !holds(condition.operands[0], object) && !exhausted_;
    // A missing attribute equals nothing, not even an empty literal.
    case Condition::kEquals: {
      const std::string* value = searchedValue(object, condition.attribute);
      return value && *value == condition.literal;
    }
    case Condition::kPath:
      return reaches(condition.path, 0, object);
  }
  return false;
}

// Searches depth first and backtracks: when an object matches this step but the rest of the path
// fails from it, the next listed id is tried. The step must be below path.size(). Cyclic
// associations cannot recurse forever, as each level moves one step along the path.
bool SearchEvaluator::reaches(const std::vector<PathStep>& path, size_t step, const MetaObject& from) {
  const std::vector<std::string>* listed = from.association(path[step].association);
  if (!listed) return false;
  for (const std::string& id : *listed) {
    const MetaObject* next = repository_.find(id);
    if (!next || !matches(path[step].selection, *next)) continue;
    if (step + 1 == path.size() || reaches(path, step + 1, *next)) return true;
  }
  return false;
}

}  // namespace hq::meta

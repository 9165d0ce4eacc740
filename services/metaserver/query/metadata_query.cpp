/*
 * Answers the two reads by joining the option parser, the search evaluator and the answer writer.
 * A query parses its options, scans the repository for selected objects, then has them written
 * with the same evaluator, so selection and association searches draw on one budget. A failure at
 * any stage becomes an answer holding an error and no XML.
 */
#include "services/metaserver/query/metadata_query.h"

#include "services/metaserver/query/answer_writer.h"
#include "services/metaserver/query/query_options.h"
#include "services/metaserver/query/search_evaluator.h"

namespace hq::meta {
namespace {

QueryAnswer refused(std::string why) {
  QueryAnswer answer;
  answer.errorCount = 1;
  answer.error = std::move(why);
  return answer;
}

}  // namespace

QueryAnswer runQuery(const Repository& repository, std::string_view type, std::string_view options) {
  if (type.empty()) return refused("no object type");
  QueryOptions parsed;
  std::string error;
  if (!parseQueryOptions(options, &parsed, &error)) return refused(std::move(error));
  SearchEvaluator evaluator(repository);
  std::vector<const MetaObject*> selected;
  for (const MetaObject& object : repository.objects) {
    if (evaluator.exhausted()) break;
    // The type is compared first, so objects of other types cost no budget.
    if (object.type == type && evaluator.selects(parsed.select, object)) selected.push_back(&object);
  }
  QueryAnswer answer;
  const bool written = writeQueryAnswer(selected, parsed, repository, &evaluator, kMaxAnswerBytes, &answer.xml);
  // Must come before the size check: once the budget is gone searches just answer false, and a
  // shortened answer could otherwise pass as complete.
  if (evaluator.exhausted()) return refused("the search takes more steps than a query may");
  if (!written) return refused("the answer would be above " + std::to_string(kMaxAnswerBytes) + " bytes");
  return answer;
}

QueryAnswer readObject(const Repository& repository, std::string_view type, std::string_view id) {
  const MetaObject* object = repository.find(id);
  // An unknown id and an id of another type give the same error.
  if (!object || object->type != type)
    return refused("no " + std::string(type) + " \"" + std::string(id) + "\"");
  QueryAnswer answer;
  answer.xml = writeObjectRead(*object, repository);
  // writeObjectRead() has no bound of its own, so the size is checked on the finished text.
  if (answer.xml.size() > kMaxAnswerBytes)
    return refused("the answer would be above " + std::to_string(kMaxAnswerBytes) + " bytes");
  return answer;
}

}  // namespace hq::meta

// The XML of answers (docs/metadata.md, "Answers" and "Object reads"): a query's answer closed
// over the associations its templates follow, and the read of one object.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "services/metaserver/query/query_options.h"
#include "services/metaserver/query/search_evaluator.h"

namespace hq::meta {

// The selected objects, then every object a followed association lists, breadth first, each
// once. The evaluator runs the associations' own searches; check its budget afterwards. False
// once the answer would pass maxBytes.
bool writeQueryAnswer(const std::vector<const MetaObject*>& selected, const QueryOptions& options,
                      const Repository& repository, SearchEvaluator* evaluator, size_t maxBytes, std::string* out);

// The object whole, then each object its associations list, whole, not followed further.
std::string writeObjectRead(const MetaObject& object, const Repository& repository);

}  // namespace hq::meta

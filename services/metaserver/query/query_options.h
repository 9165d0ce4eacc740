// The options text of a query read: the XMLSelect element's search expression and the Templates
// element's templates (docs/metadata.md, "Queries"). Parsed through the server's safe XML parse.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/metaserver/query/search_expression.h"

namespace hq::meta {

// An association a template follows, filtered by its own search when it has one.
struct TemplateAssociation {
  std::string name;
  std::optional<SearchExpression> search;
};

// What the answer carries of objects of one type.
struct ObjectTemplate {
  std::string type;
  std::vector<std::string> attributes;              // in the template's order
  std::vector<TemplateAssociation> associations;    // in the template's order; "Properties" too
};

struct QueryOptions {
  SearchExpression select;
  std::vector<ObjectTemplate> templates;

  const ObjectTemplate* templateFor(std::string_view type) const;
};

// Reads the options text, at most kMaxOptionsBytes (metadata_query.h).
bool parseQueryOptions(std::string_view text, QueryOptions* out, std::string* error);

}  // namespace hq::meta

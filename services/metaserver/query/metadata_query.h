// The metadata server's two reads over one repository: a query by search expression and
// templates (the metadata interface's GetMetadataObjects), and the read of one object with what
// its associations list (the object service). Both answer in the XML of docs/metadata.md. Texts
// are UTF-8; the server converts at the wire.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/metaserver/repository/meta_repository.h"

namespace hq::meta {

struct QueryAnswer {
  int32_t errorCount = 0;  // 0: read and answered (the answer may hold no object)
  std::string xml;         // the answer when errorCount is 0
  std::string error;       // why not, when errorCount is above 0 (for the server's log)
};

// Bound of an options text.
inline constexpr size_t kMaxOptionsBytes = 256u << 10;
// Bound of an answer (UTF-8): it travels as UTF-16 in one reply of at most 16 MiB.
inline constexpr size_t kMaxAnswerBytes = 7u << 20;

// Runs the query of `type` objects selected by the options text (an XMLSelect element, then a
// Templates element, docs/metadata.md "Queries"). Anything outside the grammar, malformed XML, a
// DTD or entity, a text above kMaxOptionsBytes, a search that takes more than kQueryBudget steps
// or an answer above kMaxAnswerBytes gives an error count above 0, never a guess.
QueryAnswer runQuery(const Repository& repository, std::string_view type, std::string_view options);

// The object of `type` with `id` and the objects its associations list (docs/metadata.md,
// "Object reads"); an error count of 1 with an empty answer when there is none, or when the
// answer would be above kMaxAnswerBytes.
QueryAnswer readObject(const Repository& repository, std::string_view type, std::string_view id);

}  // namespace hq::meta

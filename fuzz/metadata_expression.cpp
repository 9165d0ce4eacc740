// Fuzz target: the metadata server's search expressions on arbitrary text, each one read evaluated
// over a small repository whose objects list one another (cycles included).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/metaserver/query/search_evaluator.h"

namespace {

// Builds the eight objects once and shares them between inputs, so evaluation must leave them as
// they are. Object 6, for example, is a Machine named n0 that uses 7 and 1 and is used by 5; the
// remainder by 8 closes the rings.
const hq::meta::Repository& repository() {
  static const hq::meta::Repository held = [] {
    hq::meta::Repository r;
    const char* types[] = {"ServerComponent", "LogicalServer", "Machine", "Tree"};
    for (int i = 0; i < 8; ++i) {
      hq::meta::MetaObject object{types[i % 4], std::to_string(i), {{"Name", "n" + std::to_string(i % 3)}}, {}, {}};
      object.associations.push_back({"UsingComponents", {std::to_string((i + 1) % 8), std::to_string((i + 3) % 8)}});
      object.associations.push_back({"UsedByComponents", {std::to_string((i + 7) % 8)}});
      // The size before the push is the position this object is about to take, and the id has to
      // be read before the move empties it.
      r.byId.emplace(object.id, r.objects.size());
      r.objects.push_back(std::move(object));
    }
    return r;
  }();
  return held;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hq::meta::SearchExpression expression;
  std::string error;
  if (!hq::meta::parseSearchExpression(std::string_view(reinterpret_cast<const char*>(data), size), &expression,
                                       &error))
    return 0;
  hq::meta::SearchEvaluator evaluator(repository(), 100000);
  // The answer is ignored: what counts is that the walk over the cycles ends without a fault.
  for (const hq::meta::MetaObject& object : repository().objects) evaluator.selects(expression, object);
  return 0;
}

// The parts of an instance key as a ConnID carries it: "<endpoint id>_!<peer name>" for a
// connection instance, with "_#<process>" after it for a process instance, or a part of that.
#include <string_view>

#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/model/records/lb_construction.h"

namespace hq {
namespace {

Status makePart(CallCtx* ctx, std::u16string_view part, RuxString** out) {
  if (part.empty()) return HQ_OK;
  return lbRuxStringCopy(ctx, part.data(), part.size(), out);
}

}  // namespace

Status lbalgSplitInstanceKey(CallCtx* ctx, const RuxString* key, RuxString** first,
                             RuxString** second, RuxString** third) {
  *first = *second = *third = nullptr;
  if (!key) return HQ_E_INVALID_ARG;
  std::u16string_view rest(key->text(), key->units());
  std::u16string_view head;
  if (const size_t at = rest.find(u"_!"); at != std::u16string_view::npos) {
    head = rest.substr(0, at);
    rest.remove_prefix(at + 2);
  }
  std::u16string_view tail;
  if (const size_t at = rest.find(u"_#"); at != std::u16string_view::npos) {
    tail = rest.substr(at + 2);
    rest = rest.substr(0, at);
  }
  if (Status status = makePart(ctx, tail, third)) return status;
  if (Status status = makePart(ctx, rest, second)) return status;
  return makePart(ctx, head, first);
}

}  // namespace hq

/*
 * Allocates the string once at its full size and fills it with two copies; when the allocation
 * fails its status is returned and nothing is copied.
 */
#include "hatcher/core/server_reference.h"

#include <string>

#include "hatcher/config/server_def.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

constexpr char16_t kReferencePrefix[] = u"KvtOBJ:ServerComponent/";
// 7 units for "KvtOBJ:" and 16 for "ServerComponent/"; it must change with the prefix.
constexpr uint32_t kReferencePrefixLength = 23;

}  // namespace

Status shtcServerReference(CallCtx* ctx, const ServerDef* def, RuxString** out) {
  const auto units = static_cast<uint32_t>(kReferencePrefixLength + def->idLength);
  if (Status status = hqRuxNewString(ctx, units, out)) return status;
  std::char_traits<char16_t>::copy((*out)->text(), kReferencePrefix, kReferencePrefixLength);
  std::char_traits<char16_t>::copy((*out)->text() + kReferencePrefixLength, def->id, def->idLength);
  return HQ_OK;
}

}  // namespace hq

// The runtime's identity service: what an identity text (a user name, or DOMAIN\user) names in
// the system's account database. A call context hands it out (RuxCtxOps::identityService).
//
// GetIdentityInfo answers a table of two rows: "IdentityName", the account's name, and "UserId",
// its numeric id as decimal text. An identity text that names no account cannot be resolved.
#pragma once

#include <cstdint>

#include "hq/rux_class_desc.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct CallCtx;

inline constexpr RuxUuid kRuxIdentityServiceIid = ruxUuidFromText("DB906D07-3927-4B17-BEC7-E3F526EB86B4");

// A resolved identity; only the service reads what lies behind it.
struct RuxIdentityRef;

// Names and values, two strings per row, kept either row by row (name, value, name, value ...)
// or column by column (every name, then every value). The strings are the table's.
struct RuxNameValueTable {
  uint64_t rows;
  uint8_t columnMajor;
  RuxString** cells;  // 2 x rows

  const RuxString* name(uint64_t row) const { return cells[columnMajor ? row : 2 * row]; }
  const RuxString* value(uint64_t row) const { return cells[columnMajor ? rows + row : 2 * row + 1]; }
};

// Texts in and out are runtime strings of the caller's context.
class RuxIdentityService {
 public:
  virtual Status addRef(CallCtx* ctx, uint32_t* count) = 0;     // 0
  virtual Status release(CallCtx* ctx, uint32_t reserved) = 0;  // 1
  // The identity the text names (freed with freeReference); HQ_E_IDENTITY_UNKNOWN when it names
  // no account.
  virtual Status resolve(CallCtx* ctx, const RuxString* text, RuxIdentityRef** out) = 0;  // 2
  // Runs `method` on the identity with `args` (a string array; GetIdentityInfo takes none) and
  // hands the caller its table (freed with freeTable). HQ_E_IDENTITY_METHOD for a method the
  // service does not have.
  virtual Status invoke(CallCtx* ctx, const RuxString* method, RuxIdentityRef* ref,
                        const RuxArray* args, RuxNameValueTable** out) = 0;  // 7
  virtual void freeReference(CallCtx* ctx, RuxIdentityRef* ref) = 0;
  virtual void freeTable(CallCtx* ctx, RuxNameValueTable* table) = 0;

 protected:
  ~RuxIdentityService() = default;
};

}  // namespace hq

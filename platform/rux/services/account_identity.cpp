/*
 * Resolves identity texts to system accounts and describes them as name and value tables. resolve
 * drops a domain prefix, looks the account up and hands out a heap reference with its name and
 * user id; invoke later reads only that reference, not the database. The caller gives references
 * back through freeReference and tables through freeTable. The service object itself has no state.
 */
#include "platform/rux/services/account_identity.h"

#include <pwd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/rux/runtime_memory.h"
#include "platform/rux/services/service_text.h"
#include "platform/rux/text_utf8.h"

namespace hq {

struct RuxIdentityRef {
  std::u16string name;
  uid_t uid;
};

namespace rux {
namespace {

constexpr std::u16string_view kGetIdentityInfo = u"GetIdentityInfo";

// "DOMAIN\user" names the account "user": the system has one account database.
std::u16string_view accountPart(std::u16string_view text) {
  size_t slash = text.rfind(u'\\');
  return slash == std::u16string_view::npos ? text : text.substr(slash + 1);
}

bool findAccount(std::u16string_view text, RuxIdentityRef* out) {
  std::string name;
  // An embedded NUL would end the name early at c_str(), so that a longer text would match the
  // account named by its first part.
  if (text.empty() || !utf16ToUtf8(text, &name) || name.find('\0') != std::string::npos) return false;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // A failed lookup and a missing entry look the same to the caller: resolve answers
  // HQ_E_IDENTITY_UNKNOWN for both.
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  out->uid = found->pw_uid;
  // The name is stored as the database spells it, and copied here because pw_name points into the
  // local buffer.
  return utf8ToUtf16(found->pw_name, &out->name);
}

class AccountIdentity final : public RuxIdentityService {
 public:
  Status addRef(CallCtx*, uint32_t* count) override {
    if (count) *count = 1;
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t) override { return HQ_OK; }
  Status resolve(CallCtx*, const RuxString* text, RuxIdentityRef** out) override {
    if (!out) return HQ_E_INVALID_ARG;
    *out = nullptr;
    auto* ref = new RuxIdentityRef{};
    if (!findAccount(accountPart(stringView(text)), ref)) {
      delete ref;
      return HQ_E_IDENTITY_UNKNOWN;
    }
    *out = ref;
    return HQ_OK;
  }
  Status invoke(CallCtx*, const RuxString* method, RuxIdentityRef* ref, const RuxArray*,
                RuxNameValueTable** out) override {
    if (!out || !ref) return HQ_E_INVALID_ARG;
    *out = nullptr;
    // The method name is compared exactly, case included.
    if (stringView(method) != kGetIdentityInfo) return HQ_E_IDENTITY_METHOD;
    const std::string uid = std::to_string(ref->uid);
    // Each name is followed by its value. The user id is all ASCII digits, so widening it char by
    // char is a correct conversion.
    const std::u16string rows[] = {u"IdentityName", ref->name, u"UserId", std::u16string(uid.begin(), uid.end())};
    // Two rows take 2 * 2 = 4 cells. They start null, so freeTable can release a table whose later
    // strings were never made.
    auto* table = new RuxNameValueTable{2, 0, new RuxString*[4]{}};
    Status status = HQ_OK;
    for (int i = 0; i < 4 && status == HQ_OK; ++i) status = makeStringOf(rows[i], &table->cells[i]);
    if (status != HQ_OK) {
      freeTable(nullptr, table);
      return status;
    }
    *out = table;
    return HQ_OK;
  }
  void freeReference(CallCtx*, RuxIdentityRef* ref) override { delete ref; }
  void freeTable(CallCtx*, RuxNameValueTable* table) override {
    if (!table) return;
    for (uint64_t i = 0; i < 2 * table->rows; ++i)
      if (table->cells[i]) freeString(table->cells[i]);
    delete[] table->cells;
    delete table;
  }
};

}  // namespace

RuxIdentityService* accountIdentityService() {
  static AccountIdentity service;
  return &service;
}

}  // namespace rux
}  // namespace hq

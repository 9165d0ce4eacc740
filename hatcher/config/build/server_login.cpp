/*
 * Works out which account the servers of a definition are launched under. A login given by
 * reference is looked up among the configuration's definition groups and its user and password are
 * pointed at by a ServerLogin. For an update, the user in that login is compared with the stored
 * one, and a difference drops the old identity. The last step fills launchUser, either by copying
 * the configured user or, under access security, by logging on and keeping the credential and the
 * name the identity service reports.
 */
#include "hatcher/config/build/server_login.h"

#include <string>
#include <vector>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/config_text.h"
#include "hatcher/config/build/config_values.h"
#include "hatcher/config/config_messages.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/identity_service.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr uint32_t kFirstNameUnits = 256;
// A password counts as masked only at this exact length: eight asterisks match, seven or nine do
// not.
constexpr uint32_t kMaskLength = 8;

// Walks the definition array up to its null end entry, so the array must be null-terminated. Names
// are compared without regard to case, groups without a name are passed over, and the first match
// wins.
const TypedOptionGroup* findLogin(const HatcherConfig* config, const TypedValue* name) {
  for (TypedOptionGroup** groups = config->lbStart.definitions; groups && *groups; ++groups) {
    const TypedOptionGroup* group = *groups;
    if (group->id == SHTC_GROUP_LOGIN && group->name &&
        hqStrEqualNoCase16(group->name, group->nameLength, name->text, name->textLength))
      return group;
  }
  return nullptr;
}

// Serves only to add two hints after a failed logon; a password of eight asterisks is still tried
// like any other.
bool isMask(const TypedValue* password) {
  if (!password || !password->text || password->textLength != kMaskLength) return false;
  for (uint64_t i = 0; i < kMaskLength; ++i)
    if (password->text[i] != u'*') return false;
  return true;
}

void logServer(Logger* logger, uint32_t level, uint32_t msgId, const ServerDef* def) {
  HQ_LOG_MSG(logger, level, msgId, int(def->nameLength), def->name ? def->name : u"", int(def->idLength),
             def->id ? def->id : u"");
}

// "second@first" of the identity in force, or null when the service cannot name it.
char16_t* currentName(IdentityService* service, MemPool* pool) {
  char16_t first[kFirstNameUnits];
  uint32_t firstLength = kFirstNameUnits;
  uint32_t secondLength = 0;
  // The first call offers no buffer for the second part, so the expected answer is this status,
  // with the needed length left in secondLength. Any other status gives null.
  if (service->hqIdCurrentName(first, &firstLength, nullptr, &secondLength, 0) != SHTC_E_SERVERDEF_115)
    return nullptr;
  // Both parts share one block. With secondLength 5, the second part starts at unit 0, the first
  // part at unit 6, and the block has 263 units, which leaves 257 for the first part.
  std::vector<char16_t> block(size_t(secondLength) + kFirstNameUnits + 2);
  char16_t* second = block.data();
  char16_t* firstPart = block.data() + secondLength + 1;
  // The length goes in as capacity and comes back as result, so it must be set again before the
  // second call.
  firstLength = kFirstNameUnits;
  if (service->hqIdCurrentName(firstPart, &firstLength, second, &secondLength, 0) != HQ_OK) return nullptr;
  std::u16string name(second, secondLength);
  if (firstLength) name += u"@" + std::u16string(firstPart, firstLength);
  return poolTextCopy(pool, name.data(), name.size());
}

}  // namespace

bool shtcServerLoginByReference(HatcherConfig* config, ServerDef* def, const TypedOption* option,
                                ServerLogin* login) {
  Logger* logger = config->hatcher->logger;
  const TypedValue* reference = firstValue(option);
  const TypedOptionGroup* group = reference && reference->text ? findLogin(config, reference) : nullptr;
  if (!group) {
    HQ_LOG_MSG(logger, LOG_WARN, SHTC_MSG_SERVERDEF_234, int(def->nameLength), def->name ? def->name : u"",
               int(def->idLength), def->id ? def->id : u"", argLength(reference), argText(reference));
    return false;
  }
  for (int32_t i = 0; i < group->entryCount; ++i) {
    const TypedOption* entry = group->entries[i];
    // Picks the login field an entry fills; entries with any other id give null and are skipped
    // below.
    const TypedValue** slot = entry->id == SHTC_ATTR_USER_ID    ? &login->user
                              : entry->id == SHTC_ATTR_PASSWORD ? &login->password
                                                                : nullptr;
    if (!slot || !firstValue(entry)) continue;
    // A value already in the login stays: a user gathered earlier wins over the one in the login
    // object, and the second is only logged.
    if (*slot) shtcLogDuplicate(logger, entry->name, entry->nameLength, entry->name, entry->nameLength);
    else *slot = firstValue(entry);
  }
  def->flags |= SHTC_SD_HAS_LOGIN;
  return true;
}

void shtcServerLoginChanged(ServerDef* def, const ServerLogin& login) {
  const char16_t* user = argText(login.user);
  const uint64_t userLength = uint64_t(argLength(login.user));
  // launchUser is stored without a length, so it has to be null-terminated.
  const uint64_t oldLength = def->launchUser ? std::char_traits<char16_t>::length(def->launchUser) : 0;
  if (hqStrEqualNoCase16(def->launchUser ? def->launchUser : u"", oldLength, user, userLength)) return;
  // With useHatcherId set, the old launchUser is only forgotten, not released to the definition's
  // pool; the flag falls only when the login names a user.
  if (def->useHatcherId) {
    if (login.user) def->useHatcherId = 0;
  } else {
    poolRelease(def->pool, def->launchUser);
  }
  def->launchUser = nullptr;
  def->launchAsAccount = 0;
  if (def->credential) def->credential->release();
  def->credential = nullptr;
}

Status shtcServerLaunchIdentity(HatcherConfig* config, ServerDef* def, const ServerLogin& login,
                                bool* accepted, StatusSink* sink) {
  HatcherState* state = config->hatcher;
  *accepted = true;
  poolRelease(def->pool, def->launchUser);
  if (!state->accessSecurity) {
    // The configuration names the account; whether the hatcher may start a server under it is
    // decided, and refused when it may not, by the launch.
    def->launchUser = shtcValueTextCopy(def->pool, login.user);
    // An empty or absent password sets this to 1, any password to 0.
    def->launchAsAccount = argLength(login.password) == 0;
    return def->launchUser ? HQ_OK : HQ_E_NOMEM;
  }
  IdentityService* service = state->security;
  LogonRecord record{argText(login.user), uint32_t(argLength(login.user)), argText(login.password),
                     uint32_t(argLength(login.password))};
  // An absent service counts as a failed logon. The status stays 0 and only *accepted tells the
  // caller, so one bad login gives up this definition without ending the whole build.
  if (!service || service->hqIdLogon(HQ_LOGON_PASSWORD, &record, 0, sink) != HQ_OK) {
    logServer(state->logger, LOG_WARN, SHTC_MSG_SERVERDEF_22E, def);
    if (isMask(login.password)) {
      HQ_LOG_MSG(state->logger, LOG_WARN, HQ_MSG_SERVERDEF_32A);
      HQ_LOG_MSG(state->logger, LOG_WARN, HQ_MSG_SERVERDEF_331);
    }
    *accepted = false;
    return HQ_OK;
  }
  // The credential and the name are both taken between logon and revert, because they describe the
  // identity in force; each path out of here must revert.
  if (Status status = service->hqIdCallerCred(&def->credential, sink)) {
    logServer(state->logger, LOG_WARN, SHTC_MSG_SERVERDEF_230, def);
    service->hqIdRevert();
    return status;
  }
  def->launchUser = currentName(service, def->pool);
  service->hqIdRevert();
  return HQ_OK;
}

}  // namespace hq

/*
 * Reads the configuration in one pass over a directory: the hatcher entry comes first, its domain
 * and logical names shape the server filter, and each server's login references are followed as
 * soon as that server is parsed. One LdapLoad object carries the extension, the main connection,
 * the server list and the growing set, and its destructor releases what is left on every way out.
 * A group moves from a search result into the set by having its slot in the result nulled, so that
 * it has one owner at a time. The state receives the set only after all reads have succeeded.
 */
#include "hatcher/config/ldap/ldap_load.h"

#include <string>
#include <string_view>
#include <vector>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldap/ldap_entry_values.h"
#include "hatcher/config/ldap/ldap_filter.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqeldap.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

constexpr char16_t kExtensionName[] = u"hqeldap";
constexpr uint32_t kSizeHint = 25;
constexpr uint32_t kTimeoutMs = 30000;
constexpr uint32_t kRequestFlags = 0xc0000000u;
constexpr int32_t kFirstSetSize = 50;
constexpr int32_t kSetGrowth = 30;

// The null closes the list for the search. zelDomainName and zelLogicalName must stay in it, since
// ldapServerFilter is built from their values.
constexpr const char16_t* kHatcherAttributes[] = {
    u"zelDomainName", u"zelLogFile",         u"zelLogicalName", u"zelMachineDNSName", u"zelNetEncrKey",
    u"zelNetMac",     u"zelOperatorPassword", u"zelOperatorPort", u"zelOperatorService", u"zelHatcherCn",
    u"zelUUIDNode",   u"zelUUIDPort",        u"zelUUIDService", u"zelVerbose",         nullptr};
constexpr const char16_t* kServerAttributes[] = {
    u"zelCommand",           u"zelDomainName", u"zelEnvironmentVariables",    u"zelLogicalName",
    u"zelMachineDNSName",    u"zelMultiUserObject", u"zelNetEncrAlg",          u"zelObjectServerParms",
    u"zelPort",              u"zelProtocol",   u"zelRequiredEncryptionLevel", u"zelServercn",
    u"zelService",           nullptr};
constexpr const char16_t* kLoginAttributes[] = {u"zelDomainName", u"zelLoginName", u"zelUserPassword", nullptr};

// The request both connections of a load are made with. The bind name and password go with the
// URL form too: a directory that wants a bind is reachable by URL as well.
LdapConnectRequest connectRequest(const HatcherState* state) {
  // Value initialisation leaves host, port and base zero in the URL form, and the URL zero in the
  // other form.
  LdapConnectRequest request{};
  request.pool = state->pool;
  request.sizeHint = kSizeHint;
  request.sink = state->sink;
  request.timeoutMs = kTimeoutMs;
  request.flags = kRequestFlags;
  request.bindName = state->ldapBindName;
  request.bindNameLength = state->ldapBindNameLength;
  request.bindPassword = state->ldapBindPassword;
  request.bindPasswordLength = state->ldapBindPasswordLength;
  if (state->sourceKind == SHTC_SOURCE_LDAP_TEXT) {
    request.url = state->sourceText;
    // A null text goes with length 0, whatever length the state holds.
    request.urlLength = state->sourceText ? static_cast<uint64_t>(state->sourceTextLength) : 0;
    return request;
  }
  request.port = state->ldapPort;
  request.host = state->ldapServer;
  request.hostLength = state->ldapServerLength;
  request.base = state->ldapBase;
  request.baseLength = state->ldapBaseLength;
  return request;
}

// The local host names of the state, then its DNS name.
std::vector<std::u16string_view> hostNames(const HatcherState* state) {
  // The views point into the state's own texts and hold no copy, so they are good only while those
  // texts stay in place.
  std::vector<std::u16string_view> hosts;
  for (uint32_t i = 0; state->hostNames && i < state->hostNameCount; ++i)
    hosts.emplace_back(state->hostNames[i], state->hostNameLengths[i]);
  if (state->dnsName && state->dnsNameLength > 0) hosts.emplace_back(state->dnsName, state->dnsNameLength);
  return hosts;
}

// One load: what it holds is released when it ends, the set too unless it was handed over.
class LdapLoad {
 public:
  LdapLoad(HatcherState* state, StatusSink* sink)
      : state_(state), pool_(state->pool), logger_(state->logger), sink_(sink), request_(connectRequest(state)) {}
  // The server list goes back to its connection before that connection is released, and the
  // connection goes before its extension. After an early failure the members not yet reached are
  // still null and are skipped.
  ~LdapLoad() {
    if (serverEntries_) connection_->releaseEntries(serverEntries_);
    if (connection_) connection_->release();
    if (extension_) extension_->release();
    hqTypedOptionSetFree(pool_, set_);
  }

  Status run() {
    // The 7 is the length of kExtensionName and has to change with it.
    auto* header = state_->kernel->hqExtLoad(kExtensionName, 7, sink_);
    if (!header) return post(SHTC_E_LDAP_EXT_MISSING);
    extension_ = static_cast<LdapExtension*>(header);
    connection_ = extension_->connect(&request_, state_->sink, 0);
    if (!connection_) return post(SHTC_E_LDAP_CONNECT);
    if (Status status = readHatcher()) return status;
    if (Status status = readServers()) return status;
    // The state is written only here, so an earlier failure leaves its pending fields alone.
    // Nulling set_ afterwards keeps the destructor from freeing groups the state now holds.
    state_->pendingDefinitions = set_;
    state_->pendingDefinitionCount = count_;
    set_ = nullptr;
    return HQ_OK;
  }

 private:
  Status post(Status status, const char16_t* argument = nullptr) {
    if (sink_) hqSinkPostMsg(sink_, HQ_SEV_ERROR, status, argument);
    return status;
  }

  // A search that gave no entry. Without a result the extension has posted why (a size limit, a
  // failed search): that reason stays the last word rather than a claim that the directory holds
  // no such entry.
  Status noEntry(bool answered, const char16_t* kind) {
    return answered ? post(SHTC_E_LDAP_SEARCH, kind) : SHTC_E_LDAP_SEARCH;
  }

  Status readHatcher() {
    const std::vector<std::u16string_view> hosts = hostNames(state_);
    const bool named = state_->hatcherName && state_->hatcherNameLength > 0;
    const std::u16string filter =
        named ? ldapHatcherFilterByName(std::u16string_view(state_->hatcherName, state_->hatcherNameLength))
              : ldapHatcherFilterByHost(hosts);
    HQ_LOG_MSG(logger_, LOG_TRACE, SHTC_MSG_LDAP_008, static_cast<int>(filter.size()), filter.data());
    // The zeroed slots provide the null that closes the set after its last group.
    set_ = static_cast<TypedOptionGroup**>(pool_->hqPoolAlloc(kFirstSetSize * sizeof(TypedOptionGroup*), HQ_POOL_ZERO));
    if (!set_) return post(HQ_E_NOMEM);
    capacity_ = kFirstSetSize;
    TypedOptionGroup** found =
        connection_->search(HQ_LDAP_SEARCH_SUBTREE, filter.data(), filter.size(), kHatcherAttributes, sink_);
    // A null result is a search that failed, a result with a null first slot is one that found
    // nothing. The second still has to be given back.
    if (!found || !found[0]) {
      if (found) connection_->releaseEntries(found);
      return noEntry(found != nullptr, u"zelHatcher");
    }
    // The first entry only; which one a directory sends first is its own choice.
    TypedOptionGroup* hatcher = found[0];
    // The slot is emptied before the result goes back, so that the group kept here belongs to the
    // set alone.
    found[0] = nullptr;
    connection_->releaseEntries(found);
    hatcher->id = SHTC_GROUP_HATCHER;
    // There is room without append, as the set was allocated just above. The group enters the set
    // before it is parsed, so a failing parse leaves it to the destructor.
    set_[count_++] = hatcher;
    if (Status status = ldapEntryParseValues(hatcher, true, pool_, logger_, sink_)) return status;
    // This must follow the parse, which sets the ids that ldapEntryOption looks for.
    serverFilter_ = ldapServerFilter(hosts, ldapEntryOption(hatcher, SHTC_ATTR_DOMAIN),
                                     ldapEntryOption(hatcher, SHTC_ATTR_LOGICAL_NAME));
    return HQ_OK;
  }

  Status readServers() {
    HQ_LOG_MSG(logger_, LOG_TRACE, SHTC_MSG_LDAP_007, static_cast<int>(serverFilter_.size()), serverFilter_.data());
    serverEntries_ = connection_->search(HQ_LDAP_SEARCH_SUBTREE, serverFilter_.data(), serverFilter_.size(),
                                         kServerAttributes, sink_);
    if (!serverEntries_ || !serverEntries_[0]) return noEntry(serverEntries_ != nullptr, u"zelServer");
    // Each entry leaves the list and enters the set before it is parsed. Whichever step fails,
    // this group is freed with the set and the entries not reached are released with
    // serverEntries_.
    for (TypedOptionGroup** entry = serverEntries_; *entry; ++entry) {
      TypedOptionGroup* server = *entry;
      *entry = nullptr;
      server->id = SHTC_GROUP_SERVER;
      if (Status status = append(server)) return status;
      if (Status status = ldapEntryParseValues(server, false, pool_, logger_, sink_)) return status;
      if (Status status = readLogins(ldapEntryOption(server, SHTC_ATTR_LOGIN_REF))) return status;
    }
    return HQ_OK;
  }

  // Each login entry a server names, read on a connection of its own.
  Status readLogins(const TypedOption* references) {
    // A null option means that the server names no logins. Logins land in the set right after
    // their server, and one named by two servers is read and added for each.
    for (int32_t i = 0; references && i < references->valueCount; ++i) {
      const TypedValue* reference = references->values[i];
      if (Status status = readLogin(reference->text, reference->textLength)) return status;
    }
    return HQ_OK;
  }

  // Reads the entry whose name is dn, which is passed where the other searches pass a filter. A
  // login that is not found is only logged and the status stays HQ_OK, unlike a missing hatcher or
  // server. Once connected, errors travel in status instead of returning at once, so that the
  // result and the connection are released on every path.
  Status readLogin(const char16_t* dn, uint64_t length) {
    LdapConnection* connection = extension_->connect(&request_, state_->sink, 0);
    if (!connection) return post(SHTC_E_LDAP_CONNECT);
    HQ_LOG_MSG(logger_, LOG_TRACE, SHTC_MSG_LDAP_006, static_cast<int>(length), dn);
    TypedOptionGroup** found = connection->search(HQ_LDAP_READ_ENTRY, dn, length, kLoginAttributes, sink_);
    Status status = HQ_OK;
    if (!found || !found[0]) HQ_LOG_MSG(logger_, LOG_DEBUG, SHTC_E_LDAP_SEARCH, u"zelLogin");
    // The entry test covers a null result. The first failure ends the loop, and the entries behind
    // it stay in found for releaseEntries.
    for (TypedOptionGroup** entry = found; status == HQ_OK && entry && *entry; ++entry) {
      TypedOptionGroup* login = *entry;
      *entry = nullptr;
      login->id = SHTC_GROUP_LOGIN;
      status = append(login);
      if (status == HQ_OK) status = ldapEntryParseValues(login, false, pool_, logger_, sink_);
      if (status == HQ_OK) status = ldapEntryDecodePasswords(login, pool_, sink_);
    }
    if (found) connection->releaseEntries(found);
    connection->release();
    return status;
  }

  // Takes group into the set (freed with it also when the set cannot grow), keeping a null after
  // the last group.
  Status append(TypedOptionGroup* group) {
    // Two free slots are needed, one for the group and one for the closing null. With capacity 50
    // and 49 groups only the null's slot is left, so the set grows to 80 first.
    if (capacity_ - count_ < 2) {
      const int32_t grown = capacity_ + kSetGrowth;
      auto* set = static_cast<TypedOptionGroup**>(
          pool_->hqPoolRealloc(set_, grown * sizeof(TypedOptionGroup*), HQ_POOL_ZERO));
      if (!set) {
        // The group is in neither the search result nor the set at this point, so nothing else
        // would free it. The set itself is still in set_ for the destructor.
        hqTypedOptionGroupFree(pool_, group);
        return post(HQ_E_NOMEM);
      }
      for (int32_t i = capacity_; i < grown; ++i) set[i] = nullptr;
      set_ = set;
      capacity_ = grown;
    }
    set_[count_++] = group;
    return HQ_OK;
  }

  HatcherState* state_;
  MemPool* pool_;
  Logger* logger_;
  StatusSink* sink_;
  LdapConnectRequest request_;
  LdapExtension* extension_ = nullptr;
  LdapConnection* connection_ = nullptr;
  TypedOptionGroup** serverEntries_ = nullptr;
  TypedOptionGroup** set_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  // Built by readHatcher from the hatcher's values and used by readServers, which therefore has to
  // run second.
  std::u16string serverFilter_;
};

}  // namespace

Status shtcLdapLoad(HatcherConfig* config, StatusSink* statusSink) {
  LdapLoad load(config->hatcher, statusSink);
  return load.run();
}

}  // namespace hq

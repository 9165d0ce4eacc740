/*
 * Opens LDAP connections through libldap and runs searches on them, turning the result messages
 * into pool-allocated option groups. open resolves the target, sets options, starts TLS if asked
 * and binds, in that order, and gives the handle to a session only when all of that worked. search
 * converts its UTF-16 arguments, makes one synchronous request and passes the result to entriesOf,
 * which builds a group per entry. Failures are posted to the sink, when there is one, and give
 * null.
 */
#include "platform/extensions/hqeldap/ldap_session.h"

#include <memory>
#include <new>
#include <vector>

#include "hq/status_sink.h"
#include "platform/extensions/hqeldap/connection_target.h"
#include "platform/extensions/hqeldap/entry_groups.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/frame/shims.h"

namespace hq::eldap {
namespace {

using LdapHandle = std::unique_ptr<LDAP, void (*)(LDAP*)>;
using MessageHandle = std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)>;

// The unbind also frees the handle, so ld is not to be used after it.
void unbind(LDAP* ld) {
  if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
}

void postFailure(StatusSink* sink, const char* operation, int rc) {
  if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_LDAP_OPERATION, operation, ldap_err2string(rc));
}

void post(StatusSink* sink, uint32_t severity, Status status) {
  if (sink) hqSinkPostMsg(sink, severity, status);
}

// Splits milliseconds into the two fields: 1500 becomes 1 second and 500000 microseconds, which
// keeps tv_usec below one million.
timeval toTimeval(uint32_t ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  return tv;
}

// Must run before StartTLS and the bind: StartTLS needs protocol version 3, and the timeouts have
// to be in place when the connection is made. A timeoutMs of 0 leaves the library's own timeouts
// as they are.
bool setOptions(LDAP* ld, uint32_t timeoutMs) {
  int version = LDAP_VERSION3;
  bool ok = ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
            ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS;
  if (!ok || !timeoutMs) return ok;
  timeval tv = toTimeval(timeoutMs);
  return ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv) == LDAP_OPT_SUCCESS &&
         ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv) == LDAP_OPT_SUCCESS;
}

// A simple bind under the target's name and password, or an anonymous one: either way the
// connection is made here, so that an unreachable directory fails the connect and not a search.
int bind(LDAP* ld, const ConnectionTarget& target) {
  const bool named = !target.bindName.empty();
  berval credentials{};
  if (named) {
    // berval has a non-const pointer, hence the cast. It points into target's password, so target
    // must live until the bind returns.
    credentials.bv_val = const_cast<char*>(target.password.data());
    credentials.bv_len = target.password.size();
  }
  // With no name, the null DN and zero-length credentials make this the anonymous bind.
  return ldap_sasl_bind_s(ld, named ? target.bindName.c_str() : nullptr, LDAP_SASL_SIMPLE,
                          &credentials, nullptr, nullptr, nullptr);
}

// The attributes of one entry; the values point into vals, which the caller frees.
std::vector<RawAttribute> attributesOf(LDAP* ld, LDAPMessage* entry,
                                       std::vector<berval**>& vals, std::vector<char*>& names) {
  std::vector<RawAttribute> attributes;
  BerElement* ber = nullptr;
  for (char* name = ldap_first_attribute(ld, entry, &ber); name;
       name = ldap_next_attribute(ld, entry, ber)) {
    // attribute.name is a view of this string, so it is kept in names and freed only after the
    // attributes have been used.
    names.push_back(name);
    RawAttribute attribute{name, {}};
    berval** values = ldap_get_values_len(ld, entry, name);
    vals.push_back(values);
    // The length comes from bv_len, so a value with a zero byte inside is taken whole. A null
    // values array gives an attribute without values.
    for (berval** v = values; v && *v; ++v) attribute.values.emplace_back((*v)->bv_val, (*v)->bv_len);
    attributes.push_back(std::move(attribute));
  }
  // The 0 keeps the buffer, which belongs to the result message; only the BerElement itself is
  // freed.
  if (ber) ber_free(ber, 0);
  return attributes;
}

// The name of an entry of a subtree search: its DN as the directory gives it.
Status dnOf(LDAP* ld, LDAPMessage* entry, std::u16string* out) {
  // The library allocates this string, so it is freed below before the outcome of the conversion
  // is looked at.
  char* dn = ldap_get_dn(ld, entry);
  if (!dn) return HQ_E_LDAP_TEXT;
  bool ok = fileio::appendUtf16FromUtf8(dn, *out);
  ldap_memfree(dn);
  return ok ? HQ_OK : HQ_E_LDAP_TEXT;
}

// Makes the group for one entry. In read mode it is named by the text the caller asked for, not by
// the directory's spelling of the DN, so the caller can match it against its own name.
Status groupOf(LDAP* ld, LDAPMessage* entry, MemPool* pool, uint32_t mode, std::u16string_view asked,
               TypedOptionGroup** out) {
  std::u16string name;
  if (mode == HQ_LDAP_READ_ENTRY)
    name.assign(asked);
  else if (Status status = dnOf(ld, entry, &name))
    return status;
  std::vector<berval**> vals;
  std::vector<char*> names;
  // makeEntryGroup copies names and values into the pool, so the library's memory can be freed
  // right after it, whether it succeeded or not.
  Status status = makeEntryGroup(pool, name, attributesOf(ld, entry, vals, names), out);
  for (berval** values : vals) ldap_value_free_len(values);
  for (char* n : names) ldap_memfree(n);
  return status;
}

}  // namespace

LdapSession* LdapSession::open(const LdapConnectRequest& request, StatusSink* sink) {
  ConnectionTarget target;
  const char* reason = nullptr;
  // reason is filled for HQ_E_LDAP_SETTINGS, the one status whose message takes it as an argument;
  // other statuses are posted alone.
  if (Status status = resolveTarget(request, &target, &reason)) {
    if (sink && status == HQ_E_LDAP_SETTINGS)
      hqSinkPostMsg(sink, HQ_SEV_ERROR, status, reason);
    else
      post(sink, HQ_SEV_ERROR, status);
    return nullptr;
  }
  LDAP* raw = nullptr;
  // This only prepares the handle; the directory is first contacted by StartTLS or the bind.
  int rc = ldap_initialize(&raw, target.uri.c_str());
  // From here each early return unbinds the handle, until release() below hands it to the session.
  LdapHandle ld(raw, unbind);
  if (rc != LDAP_SUCCESS) {
    postFailure(sink, "initialize", rc);
    return nullptr;
  }
  if (!setOptions(ld.get(), request.timeoutMs)) {
    // setOptions gives just true or false, so a general code stands in for the library's result.
    postFailure(sink, "set options", LDAP_OTHER);
    return nullptr;
  }
  // Has to come before the bind, or the password would go out unencrypted. A failure ends the
  // open; there is no fallback to a plain connection.
  if (target.startTls && (rc = ldap_start_tls_s(ld.get(), nullptr, nullptr)) != LDAP_SUCCESS) {
    postFailure(sink, "StartTLS", rc);
    return nullptr;
  }
  // A warning, not a refusal: the bind below still goes ahead. It names the URI, which holds
  // scheme, host and port but no credentials.
  if (!target.password.empty() && !target.ldaps && !target.startTls && sink)
    hqSinkPostMsg(sink, HQ_SEV_2, HQ_W_LDAP_CLEAR_BIND, target.uri.c_str());
  if ((rc = bind(ld.get(), target)) != LDAP_SUCCESS) {
    postFailure(sink, "bind", rc);
    return nullptr;
  }
  auto* session = new (std::nothrow) LdapSession(ld.get(), request.pool, target.base, request.timeoutMs);
  if (!session) {
    post(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    return nullptr;
  }
  // The session now owns the handle and unbinds it in its destructor; without this release it
  // would be unbound twice.
  ld.release();
  return session;
}

// A timeoutMs of 0 means no limit, which timed_ records, because a zero timeval is not the way to
// tell libldap to wait without one.
LdapSession::LdapSession(LDAP* ld, MemPool* pool, std::string base, uint32_t timeoutMs)
    : ld_(ld), pool_(pool), base_(std::move(base)), timeout_(toTimeval(timeoutMs)), timed_(timeoutMs != 0) {}

LdapSession::~LdapSession() { unbind(ld_); }

void LdapSession::release() { delete this; }

// Needs the session's pool, so result arrays have to be released before the session is.
void LdapSession::releaseEntries(TypedOptionGroup** entries) { releaseEntryArray(pool_, entries); }

// In subtree mode text is the filter, applied under base_; in read mode it is the DN of the one
// entry wanted, and base_ is not used.
TypedOptionGroup** LdapSession::search(uint32_t mode, const char16_t* text, uint64_t textLength,
                                       const char16_t* const* attributes, StatusSink* sink) {
  if ((mode != HQ_LDAP_SEARCH_SUBTREE && mode != HQ_LDAP_READ_ENTRY) || !text) {
    post(sink, HQ_SEV_ERROR, HQ_E_INVALID_ARG);
    return nullptr;
  }
  std::u16string_view asked(text, textLength);
  std::string query;
  std::vector<std::string> names;
  bool ok = fileio::utf8FromUtf16(asked, query);
  // attributes is a null-terminated list of NUL-terminated names and may itself be null. The loop
  // stops at the first name that does not convert.
  for (const char16_t* const* a = attributes; ok && a && *a; ++a)
    ok = fileio::utf8FromUtf16(*a, names.emplace_back());
  if (!ok) {
    post(sink, HQ_SEV_ERROR, HQ_E_LDAP_TEXT);
    return nullptr;
  }
  std::vector<char*> list;
  // Pointers are taken only once names is complete, because its growth could move the strings.
  // With no names the list is just the terminator, which asks for all user attributes.
  for (std::string& name : names) list.push_back(name.data());
  list.push_back(nullptr);

  const bool read = mode == HQ_LDAP_READ_ENTRY;
  LDAPMessage* raw = nullptr;
  // A copy, because the library takes a non-const pointer and the session's own limit is reused by
  // later searches.
  timeval limit = timeout_;
  int rc = ldap_search_ext_s(ld_, read ? query.c_str() : base_.c_str(),
                             read ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE,
                             read ? "(objectClass=*)" : query.c_str(), list.data(), 0, nullptr,
                             nullptr, timed_ ? &limit : nullptr, LDAP_NO_LIMIT, &raw);
  // Owns the message before rc is looked at, since a failed search can also return one that has to
  // be freed.
  MessageHandle result(raw, ldap_msgfree);
  // A missing entry or base is an answer, not an error: the caller gets an array with no entries.
  if (rc == LDAP_NO_SUCH_OBJECT) return makeEntryArray(pool_, {});
  // A list cut short would look like a whole one: servers would silently be left out.
  if (rc == LDAP_SIZELIMIT_EXCEEDED) {
    post(sink, HQ_SEV_ERROR, HQ_E_LDAP_SIZE_LIMIT);
    return nullptr;
  }
  if (rc != LDAP_SUCCESS) {
    postFailure(sink, "search", rc);
    return nullptr;
  }
  return entriesOf(result.get(), mode, asked, sink);
}

TypedOptionGroup** LdapSession::entriesOf(LDAPMessage* result, uint32_t mode, std::u16string_view asked,
                                          StatusSink* sink) {
  std::vector<TypedOptionGroup*> groups;
  // Walks entry messages only; search references in the result are passed over, in line with
  // referrals being switched off.
  for (LDAPMessage* entry = ldap_first_entry(ld_, result); entry; entry = ldap_next_entry(ld_, entry)) {
    TypedOptionGroup* group = nullptr;
    if (Status status = groupOf(ld_, entry, pool_, mode, asked, &group)) {
      // The failed entry left no group of its own, so freeing those made before it is enough. One
      // bad entry fails the whole search instead of shortening the list.
      for (TypedOptionGroup* made : groups) hqTypedOptionGroupFree(pool_, made);
      post(sink, HQ_SEV_ERROR, status);
      return nullptr;
    }
    groups.push_back(group);
  }
  // Takes over the groups even when it fails, so they are not freed again here.
  TypedOptionGroup** array = makeEntryArray(pool_, groups);
  if (!array) post(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
  return array;
}

}  // namespace hq::eldap

#include "platform/extensions/hqeldap/connection_target.h"

#include <ldap.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq::eldap {
namespace {

constexpr int kLdapPort = 389;

bool utf8(const char16_t* text, uint64_t length, std::string* out) {
  if (!text) {
    out->clear();
    return true;
  }
  return fileio::utf8FromUtf16(std::u16string_view(text, length), *out);
}

// "scheme://host:port"; empty for a host that is not a host name or address, so that nothing in a
// host text can add a path, a filter or another server to what the library connects to.
std::string hostUri(const char* scheme, const std::string& host, int port) {
  LDAPURLDesc desc{};
  desc.lud_scheme = const_cast<char*>(scheme);
  desc.lud_host = const_cast<char*>(host.c_str());
  desc.lud_port = port;
  desc.lud_scope = LDAP_SCOPE_DEFAULT;
  char* text = ldap_url_desc2str(&desc);
  if (!text) return {};
  // The library writes "scheme://host:port/": the path is left out.
  std::string uri(text);
  ldap_memfree(text);
  if (!uri.empty() && uri.back() == '/') uri.pop_back();
  return uri;
}

// The URL's extensions: StartTLS is understood; any other marked critical refuses the URL.
bool readExtensions(char** extensions, bool* startTls) {
  for (char** ext = extensions; ext && *ext; ++ext) {
    const char* name = *ext;
    const bool critical = *name == '!';
    if (critical) ++name;
    if (strcasecmp(name, "StartTLS") == 0) {
      *startTls = true;
      continue;
    }
    if (critical) return false;
  }
  return true;
}

Status fromUrl(const LdapConnectRequest& request, ConnectionTarget* out, const char** reason) {
  std::string url;
  if (!utf8(request.url, request.urlLength, &url)) return HQ_E_LDAP_TEXT;
  LDAPURLDesc* parsed = nullptr;
  if (ldap_url_parse(url.c_str(), &parsed) != LDAP_URL_SUCCESS) {
    *reason = "not an LDAP URL";
    return HQ_E_LDAP_SETTINGS;
  }
  std::unique_ptr<LDAPURLDesc, void (*)(LDAPURLDesc*)> desc(parsed, ldap_free_urldesc);
  const std::string scheme = desc->lud_scheme ? desc->lud_scheme : "";
  if (scheme != "ldap" && scheme != "ldaps") {
    *reason = "only ldap and ldaps URLs are used";
    return HQ_E_LDAP_SETTINGS;
  }
  if (!desc->lud_host || !*desc->lud_host) {
    *reason = "the URL names no host";
    return HQ_E_LDAP_SETTINGS;
  }
  if (!readExtensions(desc->lud_exts, &out->startTls)) {
    *reason = "the URL has a critical extension that is not understood";
    return HQ_E_LDAP_SETTINGS;
  }
  out->ldaps = scheme == "ldaps";
  out->uri = hostUri(scheme.c_str(), desc->lud_host, desc->lud_port);
  out->base = desc->lud_dn ? desc->lud_dn : "";
  return HQ_OK;
}

Status fromTexts(const LdapConnectRequest& request, ConnectionTarget* out, const char** reason) {
  std::string host;
  if (!utf8(request.host, request.hostLength, &host) ||
      !utf8(request.base, request.baseLength, &out->base))
    return HQ_E_LDAP_TEXT;
  if (host.empty()) {
    *reason = "no directory host is set";
    return HQ_E_LDAP_SETTINGS;
  }
  out->uri = hostUri("ldap", host, request.port ? static_cast<int>(request.port) : kLdapPort);
  if (out->uri.empty()) {
    *reason = "the host is not a host name or address";
    return HQ_E_LDAP_SETTINGS;
  }
  return HQ_OK;
}

}  // namespace

ConnectionTarget::~ConnectionTarget() {
  if (!password.empty()) explicit_bzero(password.data(), password.size());
}

Status resolveTarget(const LdapConnectRequest& request, ConnectionTarget* out, const char** reason) {
  *reason = "";
  Status status = request.urlLength ? fromUrl(request, out, reason) : fromTexts(request, out, reason);
  if (status) return status;
  if (!utf8(request.bindName, request.bindNameLength, &out->bindName) ||
      !utf8(request.bindPassword, request.bindPasswordLength, &out->password))
    return HQ_E_LDAP_TEXT;
  // One without the other would bind anonymously (or unauthenticated) and read a directory
  // without the entries and passwords the bind was meant to see.
  if (out->bindName.empty() != out->password.empty()) {
    *reason = "a bind name and a bind password are set together or not at all";
    return HQ_E_LDAP_SETTINGS;
  }
  return HQ_OK;
}

}  // namespace hq::eldap

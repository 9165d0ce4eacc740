/*
 * Builds the LDAP search filters by appending one test after another to a single string. Each
 * public builder opens an "(&" list, adds fixed class tests and the tests for its arguments, then
 * closes the list. Argument values reach the string through appendTest, which hands them to
 * ldapFilterAppendValue for escaping.
 */
#include "hatcher/config/ldap/ldap_filter.h"

namespace hq {
namespace {

// A null option and an option with no values both count as having none.
bool hasValues(const TypedOption* option) { return option && option->valueCount > 0; }

std::u16string_view valueText(const TypedValue* value) {
  return value->text ? std::u16string_view(value->text, value->textLength) : std::u16string_view();
}

// "(attribute=value)", the value escaped.
void appendTest(std::u16string& filter, std::u16string_view attribute, std::u16string_view value) {
  filter += u'(';
  filter += attribute;
  filter += u'=';
  ldapFilterAppendValue(filter, value);
  filter += u')';
}

// "(|(zelMachineDNSName=localhost)(zelMachineDNSName=h)...)"
void appendHosts(std::u16string& filter, const std::vector<std::u16string_view>& hosts) {
  filter += u"(|";
  appendTest(filter, u"zelMachineDNSName", u"localhost");
  for (std::u16string_view host : hosts) appendTest(filter, u"zelMachineDNSName", host);
  filter += u')';
}

}  // namespace

void ldapFilterAppendValue(std::u16string& filter, std::u16string_view value) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  for (char16_t c : value) {
    if (c == u'*' || c == u'(' || c == u')' || c == u'\\' || c == 0) {
      filter += u'\\';
      // The escaped characters are all below 0x80, so both indexes stay within the sixteen digits:
      // "*" is 0x2a and becomes "\2a", NUL becomes "\00".
      filter += kHex[c >> 4];
      filter += kHex[c & 0xf];
      continue;
    }
    filter += c;
  }
}

std::u16string ldapHatcherFilterByName(std::u16string_view name) {
  std::u16string filter = u"(&(|(objectclass=zelHatcher)(zelInterface=zelHatcher))";
  appendTest(filter, u"zelHatchercn", name);
  filter += u')';
  return filter;
}

std::u16string ldapHatcherFilterByHost(const std::vector<std::u16string_view>& hosts) {
  std::u16string filter = u"(&(|(objectclass=zelHatcher)(zelInterface=zelHatcher))";
  appendHosts(filter, hosts);
  filter += u')';
  return filter;
}

std::u16string ldapServerFilter(const std::vector<std::u16string_view>& hosts,
                                const TypedOption* domain, const TypedOption* logicalNames) {
  std::u16string filter = u"(&(|(objectclass=zelServer)(zelInterface=zelServer))(zelProtocol=bridge)";
  // This "*" is a presence test and goes in raw; through appendTest it would become "\2a" and test
  // for a literal star.
  if (!hasValues(logicalNames)) filter += u"(!(zelLogicalName=*))";
  appendHosts(filter, hosts);
  if (hasValues(domain))
    appendTest(filter, u"zelDomainName", valueText(domain->values[0]));
  else
    filter += u"(!(zelDomainName=*))";
  if (hasValues(logicalNames)) {
    // One name gives a bare test, while LN1 and LN2 give
    // "(|(zelLogicalName=LN1)(zelLogicalName=LN2))".
    const bool several = logicalNames->valueCount > 1;
    if (several) filter += u"(|";
    for (int32_t i = 0; i < logicalNames->valueCount; ++i)
      appendTest(filter, u"zelLogicalName", valueText(logicalNames->values[i]));
    if (several) filter += u')';
  }
  filter += u')';
  return filter;
}

}  // namespace hq

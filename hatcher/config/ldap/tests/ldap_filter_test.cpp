/*
 * Compares the filters with their complete expected text, so that a change in the order, nesting
 * or escaping of the tests shows without a directory. TextOption stands in for the hatcher entry's
 * options where ldapServerFilter needs them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hatcher/config/ldap/ldap_filter.h"

namespace hq {
namespace {

// An option holding texts, as the filters read it.
struct TextOption {
  // values_ is filled completely before pointers are taken into it, since a growing vector may
  // move its elements. The option points into this object's own vectors, so a copy would still
  // refer to the original. An empty list gives valueCount 0, which the filters treat like a null
  // option.
  explicit TextOption(std::vector<std::u16string> texts) : texts_(std::move(texts)) {
    for (const std::u16string& text : texts_) values_.push_back(TypedValue{0, 0, {}, text.data(), text.size()});
    for (TypedValue& value : values_) pointers_.push_back(&value);
    option.values = pointers_.data();
    option.valueCount = static_cast<int32_t>(pointers_.size());
  }
  TypedOption option{};

 private:
  std::vector<std::u16string> texts_;
  std::vector<TypedValue> values_;
  std::vector<TypedValue*> pointers_;
};

TEST(LdapFilter, ValuesAreEscapedAsFilterValues) {
  struct Case {
    std::u16string value;
    std::u16string escaped;
  };
  // The text with "x)(" stays one value because its parentheses are escaped, while its "=" may
  // stand as it is. The NUL case gives its length, 7, so that the text does not end at the NUL.
  // Characters outside ASCII pass through unchanged.
  const Case cases[] = {
      {u"plain-name.example", u"plain-name.example"},
      {u"*", u"\\2a"},
      {u"a*(b)\\c", u"a\\2a\\28b\\29\\5cc"},
      {u"x)(zelMachineDNSName=*", u"x\\29\\28zelMachineDNSName=\\2a"},
      {std::u16string(u"nul\0end", 7), u"nul\\00end"},
      {u"caf\u00e9 \u4e2d", u"caf\u00e9 \u4e2d"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string filter;
    ldapFilterAppendValue(filter, c.value);
    EXPECT_EQ(filter, c.escaped);
  }
}

TEST(LdapFilter, HatcherFilters) {
  EXPECT_EQ(ldapHatcherFilterByName(u"h1"),
            u"(&(|(objectclass=zelHatcher)(zelInterface=zelHatcher))(zelHatchercn=h1))");
  // A name "*" asks for a hatcher literally called "*", not for any hatcher.
  EXPECT_EQ(ldapHatcherFilterByName(u"*"),
            u"(&(|(objectclass=zelHatcher)(zelInterface=zelHatcher))(zelHatchercn=\\2a))");
  EXPECT_EQ(ldapHatcherFilterByHost({u"H1", u"H2", u"h1.example.org"}),
            u"(&(|(objectclass=zelHatcher)(zelInterface=zelHatcher))(|(zelMachineDNSName=localhost)"
            u"(zelMachineDNSName=H1)(zelMachineDNSName=H2)(zelMachineDNSName=h1.example.org)))");
  // With no host names the list still holds localhost, so it is never an empty "(|)".
  EXPECT_EQ(ldapHatcherFilterByHost({}),
            u"(&(|(objectclass=zelHatcher)(zelInterface=zelHatcher))(|(zelMachineDNSName=localhost)))");
}

TEST(LdapFilter, ServerFilterFollowsTheHatchersDomainAndLogicalNames) {
  // "Second" appears in no expected filter, as only the first domain value is used.
  TextOption domain({u"ZelAuth", u"Second"});
  TextOption one({u"LN1"});
  TextOption two({u"LN1", u"LN2"});
  TextOption none({});
  TextOption hostile({u"LN1)(zelProtocol=*"});
  const std::u16string head = u"(&(|(objectclass=zelServer)(zelInterface=zelServer))(zelProtocol=bridge)";
  const std::vector<std::u16string_view> hosts = {u"build01", u"build01.example.org"};
  const std::u16string hostTests =
      u"(|(zelMachineDNSName=localhost)(zelMachineDNSName=build01)(zelMachineDNSName=build01.example.org))";
  struct Case {
    const TypedOption* domain;
    const TypedOption* names;
    std::u16string expected;
  };
  // Null and empty options must give the same filter, one that excludes servers having a domain or
  // a logical name. The exclusion by logical name stands before the host tests, whereas tests for
  // given names come last.
  const Case cases[] = {
      {nullptr, nullptr, head + u"(!(zelLogicalName=*))" + hostTests + u"(!(zelDomainName=*)))"},
      {&none.option, &none.option, head + u"(!(zelLogicalName=*))" + hostTests + u"(!(zelDomainName=*)))"},
      {&domain.option, &one.option, head + hostTests + u"(zelDomainName=ZelAuth)(zelLogicalName=LN1))"},
      {nullptr, &two.option,
       head + hostTests + u"(!(zelDomainName=*))(|(zelLogicalName=LN1)(zelLogicalName=LN2)))"},
      {&domain.option, &hostile.option,
       head + hostTests + u"(zelDomainName=ZelAuth)(zelLogicalName=LN1\\29\\28zelProtocol=\\2a))"},
  };
  for (const Case& c : cases) EXPECT_EQ(ldapServerFilter(hosts, c.domain, c.names), c.expected);
}

}  // namespace
}  // namespace hq

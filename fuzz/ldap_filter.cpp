// Fuzz target: the escaping of outside texts into LDAP filters. Whatever the text, the filter
// must stay one well-formed filter: balanced parentheses and no special character but its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "hatcher/config/ldap/ldap_filter.h"

namespace {

using hq::fuzzing::require;

bool isHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// The escaped value holds no "*", "(", ")" or NUL, and every "\" starts a two-digit escape.
void checkEscaped(const std::u16string& value) {
  std::u16string escaped;
  hq::ldapFilterAppendValue(escaped, value);
  for (size_t i = 0; i < escaped.size(); ++i) {
    char16_t c = escaped[i];
    require(c != u'*' && c != u'(' && c != u')' && c != 0);
    if (c == u'\\') {
      require(i + 2 < escaped.size());
      require(isHex(escaped[i + 1]) && isHex(escaped[i + 2]));
      i += 2;
    }
  }
}

void checkBalanced(const std::u16string& filter) {
  int depth = 0;
  for (size_t i = 0; i < filter.size(); ++i) {
    if (filter[i] == u'\\') {
      i += 2;
      continue;
    }
    if (filter[i] == u'(') ++depth;
    if (filter[i] == u')') require(--depth >= 0);
  }
  require(depth == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string value;
  for (size_t i = 0; i + 1 < size; i += 2) value.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  checkEscaped(value);
  checkBalanced(hq::ldapHatcherFilterByName(value));
  checkBalanced(hq::ldapHatcherFilterByHost({value, value}));
  hq::TypedValue text{0, 0, {}, value.data(), value.size()};
  hq::TypedValue* values[] = {&text, &text};
  hq::TypedOption option{};
  option.values = values;
  option.valueCount = 2;
  checkBalanced(hq::ldapServerFilter({value}, &option, &option));
  return 0;
}

/*
 * Splits "host(port)" into its two parts and writes them only once both have passed.
 */
#include "platform/mqi/stomp/connection_name.h"

#include <charconv>

namespace hq::mqi {

bool parseConnectionName(std::string_view text, std::string* host, uint16_t* port) {
  size_t open = text.find('(');
  if (open == 0 || open == std::string_view::npos || text.back() != ')') return false;
  std::string_view name = text.substr(0, open);
  for (char c : name)
    if (static_cast<unsigned char>(c) <= ' ' || c == '(' || c == ')' || c == 0x7f) return false;
  // The closing parenthesis stands after the opening one, so the length cannot go below zero:
  // "mq1(1414)" is 9 long with open at 3, which leaves the 4 digits from index 4.
  std::string_view digits = text.substr(open + 1, text.size() - open - 2);
  unsigned number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || number == 0 ||
      number > 65535)
    return false;
  *host = name;
  *port = static_cast<uint16_t>(number);
  return true;
}

}  // namespace hq::mqi

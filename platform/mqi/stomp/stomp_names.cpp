/*
 * Takes apart provider URLs, destinations and "host(port)" names by plain prefix and character
 * tests. The host and port rules are shared, so a URL and a connection name accept the same hosts
 * and ports. Text that does not fit gives false, and the host or queue name is written only on
 * success.
 */
#include "platform/mqi/stomp/stomp_names.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace hq::mqi {
namespace {

// The prefix must be in lower case already, since only text is lowered.
bool startsNoCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lowerPrefix[i]) return false;
  return true;
}

// Refusing the URL's own separators here is what rejects a user, path or query in a URL; colons
// and brackets go too, so an IPv6 literal is no host.
bool hostCharacter(char c) {
  return static_cast<unsigned char>(c) > ' ' && c != 0x7f && c != '(' && c != ')' && c != '/' && c != ':' &&
         c != '@' && c != '?' && c != '#' && c != '[' && c != ']';
}

// 1 to 65535 in decimal digits.
bool parsePort(std::string_view digits, uint16_t* port) {
  unsigned number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || number == 0 ||
      number > 65535)
    return false;
  *port = static_cast<uint16_t>(number);
  return true;
}

}  // namespace

bool parseStompUrl(std::string_view url, std::string* host, uint16_t* port, bool* tls, std::string* why) {
  constexpr std::string_view kScheme = "stomp://";
  constexpr std::string_view kTlsScheme = "stomp+ssl://";
  *tls = startsNoCase(url, kTlsScheme);
  if (!*tls && !startsNoCase(url, kScheme)) {
    *why = "the provider URL is no stomp:// or stomp+ssl:// URL";
    return false;
  }
  std::string_view rest = url.substr(*tls ? kTlsScheme.size() : kScheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  size_t colon = rest.find(':');
  std::string_view name = rest.substr(0, colon);
  if (name.empty() || !std::all_of(name.begin(), name.end(), hostCharacter)) {
    *why = "the provider URL names no host (a user, a path or a query is not taken)";
    return false;
  }
  *port = *tls ? kStompTlsDefaultPort : kStompDefaultPort;
  if (colon != std::string_view::npos && !parsePort(rest.substr(colon + 1), port)) {
    *why = "the provider URL's port is not 1 to 65535";
    return false;
  }
  *host = name;
  return true;
}

bool jmsQueueOfDestination(std::string_view destination, std::string* queue, std::string* why) {
  constexpr std::string_view kQueuePrefix = "/queue/";
  // Another prefix stays in the name and fails on its slash: "/queue/ORDERS" gives ORDERS,
  // "/topic/ORDERS" is refused.
  std::string_view name = destination.starts_with(kQueuePrefix) ? destination.substr(kQueuePrefix.size()) : destination;
  if (name.empty() || name.find('/') != std::string_view::npos) {
    *why = "the destination is no queue (\"/queue/NAME\" or \"NAME\"): only a queue has a depth";
    return false;
  }
  *queue = name;
  return true;
}

bool parseConnectionName(std::string_view text, std::string* host, uint16_t* port) {
  size_t open = text.find('(');
  // An empty text has no parenthesis, so the second test stops before back() is called on it.
  if (open == 0 || open == std::string_view::npos || text.back() != ')') return false;
  std::string_view name = text.substr(0, open);
  if (!std::all_of(name.begin(), name.end(), hostCharacter) ||
      !parsePort(text.substr(open + 1, text.size() - open - 2), port))
    return false;
  *host = name;
  return true;
}

}  // namespace hq::mqi

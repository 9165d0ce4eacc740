// The texts a bind as the caller is made of: the caller's login name, and the stored URI without
// the trusted-connection option, read as the comma-separated tokens after "?" so that a value
// merely containing the word stays.
#include <string>

#include "balancer/processor/adapter/lb_adapter.h"
#include "platform/rux/ascii_caseless.h"

namespace hq {
namespace {

constexpr std::u16string_view kTrustedToken = u"trustedzel";

bool isTrusted(std::u16string_view token) { return rux::sameAsciiCaseless(token, kTrustedToken); }

}  // namespace

std::u16string lbAdapterCallerText(std::u16string_view first, std::u16string_view second) {
  std::u16string text(second);
  if (!first.empty()) {
    text += u'@';
    text += first;
  }
  return text;
}

std::u16string lbAdapterStripTrusted(std::u16string_view uri) {
  const size_t query = uri.find(u'?');
  if (query == std::u16string_view::npos) return std::u16string(uri);
  std::u16string out(uri.substr(0, query + 1));
  std::u16string_view options = uri.substr(query + 1);
  while (true) {
    const size_t comma = options.find(u',');
    const std::u16string_view token = options.substr(0, comma);
    const bool last = comma == std::u16string_view::npos;
    if (!isTrusted(token)) {
      out += token;
      if (!last) out += u',';
    }
    if (last) break;
    options.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace hq

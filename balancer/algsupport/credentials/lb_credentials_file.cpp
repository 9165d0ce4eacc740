// Reading the own-login file's text. Every copy of the password it makes is wiped before it goes.
#include "balancer/algsupport/credentials/lb_credentials_file.h"

namespace hq {

namespace {

// The value of "key" on its own line, or empty.
std::string_view lineValue(std::string_view text, std::string_view key) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, key.size()) == key) return line.substr(key.size());
    at = end + 1;
  }
  return {};
}

// Appends the value; false when it is not ASCII. The caller reserved room, so the text is never
// moved and no unwiped copy is left behind.
bool widen(std::string_view in, std::u16string* out) {
  for (char c : in) {
    if (static_cast<unsigned char>(c) > 0x7F || c == '\0') return false;
    out->push_back(static_cast<char16_t>(c));
  }
  return true;
}

void wipe(std::u16string& text) {
  lbalgWipe(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace

void lbalgWipe(void* block, size_t bytes) {
  auto* out = static_cast<volatile unsigned char*>(block);
  for (size_t i = 0; i < bytes; ++i) out[i] = 0;
}

LbOwnLogin::~LbOwnLogin() {
  wipe(user);
  wipe(password);
}

Status lbalgParseOwnLogin(std::string_view text, LbOwnLogin* out) {
  std::string_view user = lineValue(text, "user=");
  std::string_view domain = lineValue(text, "domain=");
  std::string_view password = lineValue(text, "password=");
  out->user.reserve(user.size() + 1 + domain.size());
  out->password.reserve(password.size());
  bool read = !user.empty() && widen(user, &out->user) &&
              (domain.empty() || (widen("@", &out->user) && widen(domain, &out->user))) &&
              widen(password, &out->password);
  if (read) return HQ_OK;
  wipe(out->user);
  wipe(out->password);
  return HQ_E_INVALID_ARG;
}

}  // namespace hq

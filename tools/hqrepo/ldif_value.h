// One attribute line of an LDIF configuration file as the configuration's reader reads it back:
// "name: value", or "name:: base64" for a secret or for a value the plain form would change.
#pragma once

#include <string>
#include <string_view>

namespace hq::repo {

std::string ldifLine(std::string_view name, std::string_view value, bool secret);
std::string base64(std::string_view bytes);

}  // namespace hq::repo

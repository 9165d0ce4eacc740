// Writes a file that may hold passwords: made readable by its owner only, and put in place only
// once written whole, so that a failure leaves the file that was there.
#pragma once

#include <string>
#include <string_view>

namespace hq::meta {

bool writePrivateFile(const std::string& path, std::string_view text, std::string* error);

}  // namespace hq::meta

// How the class generators write their output: a file whose text has not changed is left as it
// is, so that what is compiled from it is not built again.
#pragma once

#include <string>

namespace hq {

// False when the file cannot be written.
bool writeIfChanged(const std::string& path, const std::string& text);

}  // namespace hq

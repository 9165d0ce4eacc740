// A password kept in a file rather than on a command line, where every local user could read it.
#pragma once

#include <string>

namespace bridgeclient {

// The first line of the file (a trailing CR dropped), as UTF-16; the copies read are wiped.
// False with *error when the file cannot be read or its first line is empty.
bool readPasswordFile(const std::string& path, std::u16string* password, std::string* error);

}  // namespace bridgeclient

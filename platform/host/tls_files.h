// The certificate and key srvhatch serves TLS with, checked before anything starts.
#pragma once

#include <string>

namespace hq {

// True when both files can be read and the key is a regular file that only its owner and group
// may read (a key others can read is refused, as a password file would be). *why tells otherwise.
// The listener loads them and checks that they belong together.
bool checkTlsFiles(const std::string& certFile, const std::string& keyFile, std::string* why);

}  // namespace hq

// The secrets srvhatch is given (the default operator password, the directory's bind password)
// come from a file only its owner can reach, or from the environment, never from the command line
// where every user of the machine can read them.
#pragma once

#include <string>

namespace hq {

// Overwrites the text before its memory goes back.
void wipeSecret(std::u16string& text);

// The first line of the file as UTF-16. Refused, with the reason in *error, as ssh refuses a
// private key: a file that is not a regular file owned by this user, or that group or others may
// read or write.
bool readSecretFile(const std::string& path, std::u16string* secret, std::string* error);

// The variable's value as UTF-16; the value is overwritten and the variable removed, so that no
// child process inherits it. False when the variable is not set or empty.
bool takeSecretFromEnvironment(const char* name, std::u16string* secret, std::string* error);

}  // namespace hq

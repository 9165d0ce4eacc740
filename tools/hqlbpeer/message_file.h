// The peer message hqlbpeer sends: a file's text, taken as it is (a test's injected or malformed
// messages must reach the hatcher unchanged).
#pragma once

#include <string>

namespace hqlbpeer {

// UTF-16LE after a byte-order mark FF FE (the mark itself not sent), else UTF-8 (a sequence that
// is not UTF-8 is sent as U+FFFD). False with *error when the file cannot be read or an UTF-16
// text has an odd number of bytes.
bool readMessageFile(const std::string& path, std::u16string* message, std::string* error);

// The same from bytes already read.
bool decodeMessage(const std::string& bytes, std::u16string* message, std::string* error);

}  // namespace hqlbpeer

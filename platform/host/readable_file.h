// Whether a file the options name can be read, and when not, why in the system's words, so that a
// missing file, one this user may not read and a folder are told apart before the start.
#pragma once

#include <string>

namespace hq {

// Empty when path names a file this process can open for reading; else the reason, with the
// system's name of the error ("No such file or directory (ENOENT)"), or "a folder, not a file".
std::string unreadableFileReason(const std::string& path);

// "the <what> <path> cannot be read: <reason>" when the file cannot be read, else empty.
std::string unreadableFileText(const char* what, const std::string& path);

// "the log file <path> cannot be opened: <reason>" when the file cannot be opened to append to
// (it is made, mode 0640, when missing), else empty.
std::string unwritableLogText(const std::string& path);

}  // namespace hq

// The lines a hosting program says itself: the last line of one that cannot go on ("program:
// what: detail", after every log record written so far), and its start and stop. Each goes to
// standard error and to the log file, when there is one.
#pragma once

#include <cstdint>
#include <string>

namespace hq {

class HostKernel;

// Always 1, the exit status of a refusal; logged at FATAL.
int refuseHosting(const char* program, const char* what, const std::string& detail);

// "program: text" on standard error, and text at INFO in the log file.
void announceHosting(const char* program, const std::string& text);

// The first line of the log: the program, its version and its process, once the kernel is made.
void logHostStart(HostKernel* kernel, const char* program);

}  // namespace hq

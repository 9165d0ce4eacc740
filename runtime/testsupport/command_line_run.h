// Runs a program's command-line reader on a list of words as main would, with what it says on
// standard output and standard error captured (tests only).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hq::testing {

struct CommandLineRun {
  int status;          // the reader's answer: -1 to go on, else the exit status
  std::string out;
  std::string err;
  std::string reason;  // the first line of err without "PROGRAM: "
};

// parse(argc, argv) is the reader; words are the arguments after the program's name.
template <typename Parse>
CommandLineRun runCommandLine(const std::string& program, std::vector<std::string> words, Parse parse) {
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CommandLineRun run{parse(static_cast<int>(words.size()), argv.data()), "", "", ""};
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  std::string first = run.err.substr(0, run.err.find('\n'));
  std::string head = program + ": ";
  run.reason = first.rfind(head, 0) == 0 ? first.substr(head.size()) : first;
  return run;
}

}  // namespace hq::testing

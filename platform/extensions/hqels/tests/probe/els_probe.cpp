// A program the launch extension's tests start (no shell involved):
//   els_probe exit N     exits with status N at once
//   els_probe hold       writes "ready" to descriptor 3 when it has one (its start is over
//                        then), and waits until a signal ends it
//   els_probe member     starts a second process in its own process group, writes that pid as
//                        decimal text to descriptor 3, and waits like hold
//   els_probe say A B    writes each word as a line to standard error, then "last" without a
//                        newline, and exits 0
//   els_probe print A B  the same on standard output
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void hold() {
  while (true) pause();
}

int say(int fd, int argc, char** argv) {
  std::string text;
  for (int i = 2; i < argc; ++i) text += std::string(argv[i]) + "\n";
  text += "last";
  return write(fd, text.data(), text.size()) == ssize_t(text.size()) ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "member") == 0) {
    pid_t member = fork();
    if (member == 0) hold();
    std::string text = std::to_string(member);
    if (write(3, text.data(), text.size()) != ssize_t(text.size())) return 3;
    hold();
  }
  if (argc >= 2 && std::strcmp(argv[1], "say") == 0) return say(2, argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "print") == 0) return say(1, argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) {
    ssize_t ignored = write(3, "ready", 5);
    (void)ignored;
    hold();
  }
  return 2;
}

// A started server's standard output and error are one pipe to the launch extension, which logs
// each line the server writes there marked with its process and program, so that nothing lands
// unmarked in srvhatch's own output or log; a last line without its newline is logged when the
// server ends.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/extensions/hqels/tests/els_fixture.h"
#include "runtime/testsupport/eventually.h"

namespace hq::testing {
namespace {

// The kernel is made with the base: the log's name cannot wait for a member of this class.
std::string logPath() { return "/tmp/hq-els-relay-" + std::to_string(getpid()) + ".log"; }

class ErrorRelay : public ElsTest {
 protected:
  ErrorRelay() : ElsTest({"LAUNCH.ALLOWROOT"}, logPath()) {}
  ~ErrorRelay() override { unlink(logPath().c_str()); }
  std::string log() const {
    flushLogWriters();
    std::ifstream in(logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(ErrorRelay, EachLineOfStandardOutputAndErrorIsLoggedMarkedWithItsServer) {
  ASSERT_NE(els_, nullptr);
  for (const char* verb : {"say", "print"}) {
    SCOPED_TRACE(verb);
    const std::string command = std::string(ELS_PROBE) + " " + verb + " first second";
    const std::u16string wide(command.begin(), command.end());
    ElsProcess* process = nullptr;
    ASSERT_EQ(start(request(wide.c_str()), &process), HQ_OK);
    Held held(process);
    const std::string mark = "Z INFO Launched [";
    const std::string server = "] Server process " + std::to_string(process->pid()) + " (" + ELS_PROBE +
                               ") on standard output or error: ";
    ASSERT_TRUE(eventually([&] { return log().find(server + "last\n") != std::string::npos; })) << log();
    const std::string text = log();
    size_t first = text.find(server + "first\n");
    size_t second = text.find(server + "second\n");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, second) << text;
    EXPECT_LT(second, text.find(server + "last\n")) << text;
    // At INFO on the logger "Launched", as a line of the server's, naming no source file of ours.
    size_t lineStart = text.rfind('\n', first) + 1;
    EXPECT_NE(text.substr(lineStart, first - lineStart).find(mark), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace hq::testing

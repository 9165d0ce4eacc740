#include "runtime/alert/alert.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/alert/event_log.h"

namespace hq {
namespace {

// A syslog listener of the test's own: a datagram socket the event log is pointed at.
class SyslogListener {
 public:
  SyslogListener() {
    char dir[] = "/tmp/hqalertXXXXXX";
    dir_ = mkdtemp(dir);
    path_ = dir_ + "/log";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    hqEventLogSetSocket(path_.c_str());
  }
  ~SyslogListener() {
    hqEventLogSetSocket(nullptr);
    close(fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  bool bound() const { return bound_; }
  // The next record, or "" when none comes within a few seconds.
  std::string next() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return {};
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  bool quiet() {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, 0) == 0;
  }

 private:
  std::string dir_, path_;
  int fd_ = -1;
  bool bound_ = false;
};

// Standard error redirected into a file for the test's duration.
class StderrCapture {
 public:
  StderrCapture() {
    char name[] = "/tmp/hqalertstderrXXXXXX";
    file_ = mkstemp(name);
    unlink(name);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    std::string out;
    char buffer[4096];
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int file_ = -1;
  int saved_ = -1;
};

TEST(AlertTest, ConsoleGetsTheTextAndOneLineFeedOnly) {
  SyslogListener log;
  ASSERT_TRUE(log.bound());
  StderrCapture console;
  const char text[] = "hatcher runs in session 3 - ignored tail";
  ASSERT_EQ(hqAlertWrite(text, 25, HQ_ALERT_CONSOLE), HQ_OK);
  EXPECT_EQ(console.text(), "hatcher runs in session 3\n");
  EXPECT_TRUE(log.quiet());
}

// Text from outside never acts as a format: the directives arrive as they were written.
TEST(AlertTest, EventLogRecordCarriesSourceIdAndTextAsData) {
  SyslogListener log;
  ASSERT_TRUE(log.bound());
  StderrCapture console;
  const std::string text = "disk %s%n%x full";
  ASSERT_EQ(hqAlertWrite(text.data(), text.size(), HQ_ALERT_EVENT_LOG), HQ_OK);
  std::string record = log.next();
  EXPECT_EQ(record.rfind("<11>", 0), 0u) << record;  // user facility, error
  EXPECT_NE(record.find(" Zel[" + std::to_string(getpid()) + "]: "), std::string::npos) << record;
  EXPECT_NE(record.find("[0xC0000960] "), std::string::npos) << record;
  EXPECT_EQ(record.substr(record.size() - text.size()), text);
  EXPECT_EQ(console.text(), "");
}

TEST(AlertTest, BothChannelsAtOnce) {
  SyslogListener log;
  ASSERT_TRUE(log.bound());
  StderrCapture console;
  ASSERT_EQ(hqAlertWrite("both", 4, HQ_ALERT_CONSOLE | HQ_ALERT_EVENT_LOG), HQ_OK);
  EXPECT_NE(log.next().find("both"), std::string::npos);
  EXPECT_EQ(console.text(), "both\n");
}

// Without a display the box's text goes to the console and the log, and nothing blocks.
TEST(AlertTest, MessageBoxFallsBackToConsoleAndLogOnce) {
  SyslogListener log;
  ASSERT_TRUE(log.bound());
  StderrCapture console;
  ASSERT_EQ(hqAlertWrite("boxed", 5, HQ_ALERT_CONSOLE | HQ_ALERT_MESSAGE_BOX), HQ_OK);
  EXPECT_NE(log.next().find("boxed"), std::string::npos);
  EXPECT_TRUE(log.quiet());
  EXPECT_EQ(console.text(), "boxed\n");
}

TEST(AlertTest, MissingLogSocketIsSkippedSilently) {
  hqEventLogSetSocket("/nonexistent/hq/log");
  StderrCapture console;
  EXPECT_EQ(hqAlertWrite("lost", 4, HQ_ALERT_EVENT_LOG | HQ_ALERT_CONSOLE), HQ_OK);
  EXPECT_EQ(console.text(), "lost\n");
  hqEventLogSetSocket(nullptr);
}

// A closed standard error: the controlling terminal when there is one, else nowhere; either way
// the call succeeds.
TEST(AlertTest, ClosedStandardErrorStillSucceeds) {
  int saved = dup(STDERR_FILENO);
  close(STDERR_FILENO);
  Status status = hqAlertWrite("nowhere", 7, HQ_ALERT_CONSOLE);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(status, HQ_OK);
}

}  // namespace
}  // namespace hq

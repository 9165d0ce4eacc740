// The load's checks of what srvhatch runs on: FIPS encryption turned off on a runtime older than
// 9.3, and a warning (and a console alert unless the hosting program keeps it quiet) when srvhatch
// runs inside a user's login session.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/runtime_checks.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/fixed_session.h"
#include "runtime/testsupport/recording_logger.h"

namespace hq::testing {
namespace {

// Reports whatever release the test sets. Reference counting does nothing because the session
// lives on the test's stack and must not be freed through a release.
class ReleaseSession final : public RuxSession {
 public:
  explicit ReleaseSession(RuxRelease release) : release_(release) {}
  void addRef() override {}
  void release() override {}
  RuxAuthorization* authorization() override { return nullptr; }
  const char16_t* userName(uint32_t* length) override {
    *length = 0;
    return u"";
  }
  RuxRelease runtimeRelease() override { return release_; }

 private:
  RuxRelease release_;
};

// Records each question and gives the answer the test sets. The default 0 lets the console alert
// through; 1 keeps it quiet.
class QuietHost final : public HostProgram {
 public:
  Status setLogFile(const char16_t*, uint32_t) override { return HQ_OK; }
  void setOperatorPort(uint16_t) override {}
  uint8_t ask(uint32_t question) override {
    asked.push_back(question);
    return answer;
  }
  uint8_t answer = 0;
  std::vector<uint32_t> asked;
};

class RuntimeChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    ASSERT_NE(kernel_, nullptr);
    hqKernel = kernel_.get();
    state.kernel = kernel_.get();
    state.logger = &logger;
    state.hostProgram = &host;
    // The session check is handed only the configuration, so it finds the logger and the host
    // program through this link.
    config.hatcher = &state;
  }
  // The global would otherwise point at a destroyed kernel, as the handle goes away with the
  // fixture right after this.
  void TearDown() override { hqKernel = nullptr; }

  KernelHandle kernel_;
  RecordingLogger logger;
  QuietHost host;
  HatcherState state{};
  HatcherConfig config{};
};

TEST_F(RuntimeChecksTest, FipsNeedsARuntimeOfRelease9Point3) {
  struct Case {
    const char* what;
    uint8_t asked;
    RuxRelease release;
    // The value of encryptFips after the check; the same field carries the request in and the
    // result out.
    uint8_t kept;
    std::u16string logged;  // at INFO, or nothing
  };
  // The major number decides before the minor: 8.9 is turned off although 9 exceeds 3, and 10.0 is
  // kept although 0 is below 3. The last row shows that an old runtime is not even logged when
  // encryption was not requested.
  const Case cases[] = {
      {"9.2 turns it off", 1, {9, 2}, 0, u"The Rux runtime's release 9.2 is below 9.3; FIPS encryption is turned off."},
      {"8.9 turns it off", 1, {8, 9}, 0, u"The Rux runtime's release 8.9 is below 9.3; FIPS encryption is turned off."},
      {"9.3 keeps it", 1, {9, 3}, 1, u""},
      {"10.0 keeps it", 1, {10, 0}, 1, u""},
      {"this runtime keeps it", 1, kRuxRuntimeRelease, 1, u""},
      {"not asked: nothing to check", 0, {9, 2}, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The logger is shared by all rows, so a record left from the previous row would break the
    // count below.
    logger.records.clear();
    state.encryptFips = c.asked;
    ReleaseSession session(c.release);
    CallCtx context{};
    context.session = &session;
    shtcFipsCheck(&state, &context);
    EXPECT_EQ(state.encryptFips, c.kept);
    if (c.logged.empty()) {
      EXPECT_TRUE(logger.records.empty());
    } else {
      ASSERT_EQ(logger.records.size(), 1u);
      EXPECT_EQ(logger.records[0].level, uint32_t(LOG_INFO));
      EXPECT_EQ(logger.records[0].text, c.logged);
    }
  }
}

// The check takes its session source as a parameter, so the result does not depend on how the
// tests were launched. 0 means no login session.
uint32_t noSession() { return 0; }
uint32_t session42() { return 42; }

TEST_F(RuntimeChecksTest, ALoginSessionIsWarnedOfAndAlertedUnlessTheHostKeepsItQuiet) {
  struct Case {
    const char* what;
    ShtcLoginSessionSource source;
    uint8_t quiet;
    bool warned;
    bool alerted;
  };
  const Case cases[] = {
      {"no login session", noSession, 0, false, false},
      {"a login session", session42, 0, true, true},
      {"a login session, the host keeps it quiet", session42, 1, true, false},
  };
  const std::u16string warning = u"The Server Hatcher runs in the user login session 42, not as a system service.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger.records.clear();
    host.asked.clear();
    host.answer = c.quiet;
    ::testing::internal::CaptureStderr();
    // The check returns HQ_OK in all three rows: a login session is reported but does not stop the
    // load.
    EXPECT_EQ(shtcSessionCheck(&config, c.source), HQ_OK);
    // This also ends the capture. It has to happen in each round, as the test framework allows
    // only one stderr capture at a time.
    const std::string console = ::testing::internal::GetCapturedStderr();
    if (c.warned) {
      ASSERT_EQ(logger.records.size(), 1u);
      EXPECT_EQ(logger.records[0].level, uint32_t(LOG_WARN));
      EXPECT_EQ(logger.records[0].text, warning);
      // The host is asked exactly once, with question 1, and only when there is a session to
      // report; its answer affects the console alert, not the logged warning.
      EXPECT_EQ(host.asked, std::vector<uint32_t>{1});
    } else {
      EXPECT_TRUE(logger.records.empty());
      // The warning is plain ASCII, so narrowing it unit by unit keeps the text intact. Searching
      // for it, instead of comparing, lets the console line carry other text around it.
      EXPECT_TRUE(host.asked.empty());
    }
    EXPECT_EQ(console.find(std::string(warning.begin(), warning.end())) != std::string::npos, c.alerted)
        << console;
  }
}

// The audit session the kernel gives the process: unset (4294967295) is no session.
TEST_F(RuntimeChecksTest, TheProcessSessionIsTheKernelsAuditSession) {
  std::ifstream file("/proc/self/sessionid");
  uint64_t id = 0;
  if (!(file >> id)) id = 4294967295u;  // a kernel without audit sessions
  // A session id of 3 must come back as 3, while the unset value, or a missing file, must come
  // back as 0.
  EXPECT_EQ(shtcProcessLoginSession(), id == 4294967295u ? 0u : uint32_t(id));
}

}  // namespace
}  // namespace hq::testing

/*
 * Checks the runtime's release and the login session of the process, and turns what it finds into
 * log messages, a cleared FIPS flag or a console alert. The two checks are independent of each
 * other. The session number comes through a function pointer, which shtcProcessLoginSession fits,
 * and 0 stands for no session throughout.
 */
#include "hatcher/core/start/runtime_checks.h"

#include <fstream>
#include <iterator>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_program.h"
#include "hq/nls.h"
#include "hq/rux.h"
#include "runtime/alert/alert.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/textutil/decimal_in_range.h"

namespace hq {
namespace {

// The hosting program's question whether the session alert is left out (1: left out).
constexpr uint32_t kQuietSessionAlert = 1;
// The host's identifier of UTF-8, the console's encoding.
constexpr uint32_t kConsoleEncoding = 62;
// The audit session the kernel reports for a process no login started.
constexpr uint64_t kNoAuditSession = 0xFFFFFFFFu;

// The message is formatted in UTF-16 and converted, as the console takes bytes. A formatting
// failure or a missing transcoder is returned, but a failed conversion merely drops the alert and
// still gives HQ_OK.
Status alertSession(HatcherState* state, uint32_t session) {
  char16_t text[256];
  uint64_t units = 0;
  Status status = hqSinkFormatMsg(state->kernel->statusSink(), SHTC_MSG_SESSION_ID, text, std::size(text),
                                  &units, session);
  if (status != HQ_OK) return status;
  NlsService* nls = state->kernel->nlsService();
  Transcoder* utf8 = nls ? nls->transcoder(kConsoleEncoding) : nullptr;
  if (!utf8) return HQ_E_NOMEM;
  char bytes[512];
  uint64_t written = 0;
  status = utf8->fromUtf16(text, units, bytes, sizeof bytes, &written);
  utf8->release();
  if (status == HQ_OK) hqAlertWrite(bytes, written, HQ_ALERT_CONSOLE);
  return HQ_OK;
}

}  // namespace

void shtcFipsCheck(HatcherState* state, CallCtx* context) {
  // Without a session the release cannot be read, so the FIPS flag stays as it was asked.
  if (!state->encryptFips || !context->session) return;
  const RuxRelease release = context->session->runtimeRelease();
  if (release.atLeast(kRuxFipsRelease)) return;
  state->encryptFips = 0;
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_KVR_VERSION, release.major, release.minor);
}

uint32_t shtcProcessLoginSession() {
  std::ifstream file("/proc/self/sessionid");
  std::string text;
  if (!std::getline(file, text)) return 0;
  uint64_t session = 0;
  // The bounds turn both 0 and the unset value 4294967295 into 0, and keep the result within 32
  // bits for the cast.
  return hqDecimalInRange(text, 10, 1, kNoAuditSession - 1, &session) ? uint32_t(session) : 0;
}

Status shtcSessionCheck(HatcherConfig* config, ShtcLoginSessionSource source) {
  HatcherState* state = config->hatcher;
  const uint32_t session = source();
  if (session == 0) return HQ_OK;
  // Logged before the hosting program is asked, so its answer can silence the console alert but
  // not the warning.
  HQ_LOG_MSG(state->logger, LOG_WARN, SHTC_MSG_SESSION_ID, session);
  if (state->hostProgram && state->hostProgram->ask(kQuietSessionAlert)) return HQ_OK;
  return alertSession(state, session);
}

}  // namespace hq

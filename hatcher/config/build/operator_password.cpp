/*
 * Fills the password, its length and its mark in the configuration from one of two sources. The
 * configured value goes through an asterisk test and a marker test and is then copied into the
 * configuration's pool. The default step reads a named value from the kernel, and must run after
 * the configured value was taken, because a password already present makes it return at once. A
 * refusal is posted to the sink and returned as the same status.
 */
#include "hatcher/config/build/operator_password.h"

#include <algorithm>
#include <string>
#include <vector>

#include "hatcher/config/build/config_text.h"
#include "hatcher/config/build/config_values.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

constexpr char16_t kMarkerPrefix[] = u"ZELI";
constexpr uint64_t kMarkerPrefixLength = 4;

bool onlyAsterisks(const char16_t* text, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i)
    if (text[i] != u'*') return false;
  return length > 0;
}

// Maps a text to the message id of its marker, or 0. The compare is case-sensitive and looks at
// the first four units, so "ZELIx" is marked while "ZEL" is not; the length test comes first
// because the compare reads four units.
uint32_t markOf(const char16_t* text, uint64_t length) {
  if (length >= kMarkerPrefixLength && std::char_traits<char16_t>::compare(text, kMarkerPrefix, kMarkerPrefixLength) == 0)
    return SHTC_E_CONFBUILD_229;
  if (length == 1 && text[0] == u'i') return SHTC_E_CONFBUILD_228;
  return 0;
}

// Copies a text the kernel holds under the named value; an empty or missing value is none.
bool readDefault(HostKernel* kernel, MemPool* pool, char16_t** text, uint32_t* length) {
  std::vector<char16_t> buffer(256);
  // Sizes passed to the kernel are in bytes: 256 units make 512.
  uint64_t size = buffer.size() * sizeof(char16_t);
  Status status = kernel->hqNamedValueGet(SHTC_DEFAULT_OPERATOR_PASSWORD, SHTC_DEFAULT_OPERATOR_PASSWORD_LENGTH,
                                          HQ_NV_TEXT, buffer.data(), &size);
  if (status == HQ_E_BUFFER_TOO_SMALL) {
    // After a short read, size is taken as the needed byte count. 600 bytes give 301 units; the
    // extra unit also covers an odd count.
    buffer.resize(size / sizeof(char16_t) + 1);
    size = buffer.size() * sizeof(char16_t);
    status = kernel->hqNamedValueGet(SHTC_DEFAULT_OPERATOR_PASSWORD, SHTC_DEFAULT_OPERATOR_PASSWORD_LENGTH,
                                     HQ_NV_TEXT, buffer.data(), &size);
  }
  uint64_t units = size / sizeof(char16_t);
  while (units > 0 && buffer[units - 1] == 0) --units;
  if (status != HQ_OK || units == 0) return false;
  TypedValue value{};
  value.text = buffer.data();
  value.textLength = units;
  *text = shtcValueTextCopy(pool, &value);
  std::fill(buffer.begin(), buffer.end(), 0);
  if (!*text) return false;
  *length = uint32_t(units);
  return true;
}

}  // namespace

Status shtcOperatorPasswordSet(HatcherConfig* config, const TypedValue* value, StatusSink* sink) {
  HatcherState* state = config->hatcher;
  if (!value || !value->text) return HQ_OK;
  // Tested before anything is written, so a refused value leaves the configuration as it was.
  if (onlyAsterisks(value->text, value->textLength)) {
    const Status refused = state->sourceKind == SHTC_SOURCE_METADATA ? SHTC_E_CONFBUILD_227 : SHTC_E_CONFBUILD_226;
    hqSinkPostMsg(sink, HQ_SEV_ERROR, refused);
    return refused;
  }
  if (uint32_t mark = markOf(value->text, value->textLength)) {
    config->operatorPasswordMark = mark;
    // The mark doubles as the message id and is logged without arguments, which keeps the password
    // text out of the log line.
    HQ_LOG_MSG(state->logger, LOG_INFO, mark);
  }
  char16_t* copy = shtcValueTextCopy(config->pool, value);
  if (!copy) return HQ_E_NOMEM;
  config->operatorPassword = copy;
  config->operatorPasswordLength = uint32_t(value->textLength);
  return HQ_OK;
}

Status shtcOperatorPasswordDefault(HatcherConfig* config, StatusSink* sink) {
  if (config->operatorPassword || config->disableTelnet) return HQ_OK;
  HatcherState* state = config->hatcher;
  if (readDefault(state->kernel, config->pool, &config->operatorPassword, &config->operatorPasswordLength))
    return HQ_OK;
  hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NO_OPERATOR_PASSWORD, uint32_t{config->operatorPort});
  return HQ_E_NO_OPERATOR_PASSWORD;
}

}  // namespace hq

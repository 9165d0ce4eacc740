// The operator password of the hatcher's Operator port: the configured one, checked and marked,
// or the default operator password, a setting of the hosting program. None is built in.
#pragma once

#include <cstdint>

#include "hq/status.h"
#include "hq/status_sink.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;

// The kernel named value (HQ_NV_TEXT) under which the hosting program sets the default operator
// password, read from a file or the environment of its start.
inline constexpr char16_t SHTC_DEFAULT_OPERATOR_PASSWORD[] = u"SRVHATCH.OPERATORPASSWORD";
inline constexpr uint32_t SHTC_DEFAULT_OPERATOR_PASSWORD_LENGTH = 25;

// Takes the configured password: asterisks only are refused (SHTC_E_CONFBUILD_226, or 227 from
// the metadata server, posted); the two markers are stored and noted in operatorPasswordMark.
Status shtcOperatorPasswordSet(HatcherConfig* config, const TypedValue* value, StatusSink* sink);

// For an Operator port without a configured password: the default operator password. Without one
// the telnet operator protocol would admit an empty password, so the build fails closed with
// HQ_E_NO_OPERATOR_PASSWORD (posted). A port that serves the Bridge only (disableTelnet) asks no
// password and needs none.
Status shtcOperatorPasswordDefault(HatcherConfig* config, StatusSink* sink);

}  // namespace hq

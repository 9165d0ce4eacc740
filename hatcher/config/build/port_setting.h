// One of the hatcher's own port settings (balance, operator, UUID): a port number with its text,
// or a service name resolved to a port. Port and service are one setting: whichever comes first
// is kept, a later one is a duplicate.
#pragma once

#include <cstdint>

#include "hq/status.h"
#include "hq/status_sink.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;

struct PortSetting {
  uint16_t* port;
  char16_t** portText;
  char16_t** service;
  uint32_t* serviceLength;
};

PortSetting shtcBalancePortSetting(HatcherConfig* config);
PortSetting shtcOperatorPortSetting(HatcherConfig* config);
PortSetting shtcUuidPortSetting(HatcherConfig* config);

// Takes the port number of option's first value. A number outside 0..65535 ends the build with
// SHTC_MSG_CONFBUILD_221 (posted with the value and the attribute's name).
Status shtcPortSettingFromPort(HatcherConfig* config, const PortSetting& setting, const TypedOption* option,
                               StatusSink* sink);

// Takes the service name of option's first value and resolves it. A name the socket service does
// not know ends the build with SHTC_MSG_CONFBUILD_221, after the lookup's status, both posted.
Status shtcPortSettingFromService(HatcherConfig* config, const PortSetting& setting, const TypedOption* option,
                                  StatusSink* sink);

}  // namespace hq

/*
 * Stores one port setting, given either as a number or as a service name, through a PortSetting of
 * pointers into the configuration. Both setters follow the same path: take the option's first
 * value, leave if the setting is already supplied, obtain the port, copy the text into the pool,
 * and write the port last. A later value for a supplied setting is logged and dropped, while an
 * invalid first value is posted and ends the build.
 */
#include "hatcher/config/build/port_setting.h"

#include "hatcher/config/build/config_text.h"
#include "hatcher/config/build/config_values.h"
#include "hatcher/config/config_messages.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/text.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// Judged by the texts and not by the port number, since 0 is a port value the setting accepts and
// could not tell set from unset.
bool supplied(const PortSetting& setting) { return *setting.portText || *setting.service; }

void logDuplicate(HatcherConfig* config, const PortSetting& setting, const TypedOption* option) {
  // The kept text is measured up to its terminator, so both stored texts have to be terminated
  // copies.
  const char16_t* kept = *setting.portText ? *setting.portText : *setting.service;
  shtcLogDuplicate(config->hatcher->logger, option->name, option->nameLength, kept, textLength(kept));
}

Status refuse(StatusSink* sink, const TypedOption* option, const TypedValue* value) {
  hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_MSG_CONFBUILD_221, argLength(value), argText(value),
                int(option->nameLength), option->name);
  return SHTC_MSG_CONFBUILD_221;
}

}  // namespace

// The result points into the configuration and must not outlive it.
PortSetting shtcBalancePortSetting(HatcherConfig* c) {
  return {&c->balancePort, &c->balancePortText, &c->balanceService, &c->balanceServiceLength};
}
PortSetting shtcOperatorPortSetting(HatcherConfig* c) {
  return {&c->operatorPort, &c->operatorPortText, &c->operatorService, &c->operatorServiceLength};
}
PortSetting shtcUuidPortSetting(HatcherConfig* c) {
  return {&c->uuidPort, &c->uuidPortText, &c->uuidService, &c->uuidServiceLength};
}

Status shtcPortSettingFromPort(HatcherConfig* config, const PortSetting& setting, const TypedOption* option,
                               StatusSink* sink) {
  const TypedValue* value = firstValue(option);
  if (!value) return HQ_OK;
  // Tested before the number is parsed, so an out-of-range duplicate is logged and does not end
  // the build. If a service name came first, a later port 2700 leaves the resolved port unchanged.
  if (supplied(setting)) {
    logDuplicate(config, setting, option);
    return HQ_OK;
  }
  uint16_t port = 0;
  if (!shtcPortFromValue(value, &port)) return refuse(sink, option, value);
  *setting.portText = shtcValueTextCopy(config->pool, value);
  // A failed copy leaves the text null, so the setting still counts as not supplied and the port
  // is not touched.
  if (!*setting.portText) return HQ_E_NOMEM;
  *setting.port = port;
  return HQ_OK;
}

Status shtcPortSettingFromService(HatcherConfig* config, const PortSetting& setting, const TypedOption* option,
                                  StatusSink* sink) {
  const TypedValue* value = firstValue(option);
  if (!value || !value->text) return HQ_OK;
  if (supplied(setting)) {
    logDuplicate(config, setting, option);
    return HQ_OK;
  }
  uint16_t port = 0;
  if (Status status = shtcServicePort(config->hatcher, value->text, value->textLength, &port)) {
    // The lookup's own status explains the failure; the message posted next names the value and
    // the attribute, and its id is what the caller gets.
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
    return refuse(sink, option, value);
  }
  *setting.service = shtcValueTextCopy(config->pool, value);
  if (!*setting.service) return HQ_E_NOMEM;
  *setting.serviceLength = uint32_t(value->textLength);
  *setting.port = port;
  return HQ_OK;
}

}  // namespace hq

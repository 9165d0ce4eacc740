/*
 * Reads the hatcher's own definition attribute by attribute and spreads the values over the
 * configuration, the hatcher state, the process's named values and the HatcherSettings handed on
 * to later steps. SettingsReader walks the entries in order and stops at the first failure. For
 * most single settings the first value is kept and a repeat is logged as a duplicate. The UUID
 * node is only remembered during that walk; shtcUuidNodeDerive turns it into bytes afterwards. The
 * settings hold pointers into the definition, which must therefore outlive them.
 */
#include "hatcher/config/build/hatcher_settings.h"

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/config_text.h"
#include "hatcher/config/build/config_values.h"
#include "hatcher/config/build/operator_password.h"
#include "hatcher/config/build/port_setting.h"
#include "hatcher/config/config_messages.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_program.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/guid/guid_text.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr char16_t kNetEncrKey[] = u"NETENCRKEY";
constexpr char16_t kNetMac[] = u"NETMAC";
constexpr char16_t kNoNetMac[] = u"NONETMAC";
// These 24 characters and the 12 digits of a node make up a full 36-character GUID text.
constexpr char16_t kNodePrefix[] = u"00000000-0000-0000-0000-";
constexpr uint64_t kNodeDigits = 12;

// The hatcher's own settings group read attribute by attribute, and which were seen already.
struct SettingsReader {
  HatcherConfig* config;
  HatcherState* state;
  const TypedOptionGroup* own;
  HatcherSettings* settings;
  StatusSink* sink;
  // Set once a value was taken, so that a repeat is recognised. The other attributes either test
  // the stored pointer or let the last value win.
  bool sawPassword = false;
  bool sawDomain = false;
  bool sawUser = false;
  bool sawKey = false;
  bool sawMac = false;

  // Logs the value that was kept, not the one being dropped.
  void duplicate(const TypedOption* option, const char16_t* kept, uint64_t keptLength) {
    shtcLogDuplicate(state->logger, option->name, option->nameLength, kept, keptLength);
  }
  void duplicate(const TypedOption* option, const TypedOption* kept) {
    const TypedValue* value = firstValue(kept);
    duplicate(option, argText(value), uint64_t(argLength(value)));
  }
  // Ends the build for a value that cannot be used, followed by the build's message.
  Status refuse(const TypedOption* option, const TypedValue* value) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_MSG_CONFBUILD_221, argLength(value), argText(value),
                  int(option->nameLength), option->name);
    return failed(SHTC_MSG_CONFBUILD_221);
  }
  // Adds the closing build message and passes the status on unchanged, so callers still see the
  // first cause.
  Status failed(Status status) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_MSG_SRVUPDATE_223);
    return status;
  }

  Status take(const TypedOption* option);
  Status takeName(const TypedValue* value);
  Status takeNamedValue(const TypedOption* option, const TypedValue* value);
  Status takeText(const TypedOption* option, const TypedValue* value, bool* seen, char16_t** text,
                  uint32_t* length);
  void addLogicalNames(const TypedOption* option);
};

Status setNamedValue(HostKernel* kernel, const char16_t* name, const char16_t* text) {
  return kernel->hqNamedValueSet(name, textLength(name), 1, HQ_NV_TEXT, text, 0, 0, 0);
}

Status SettingsReader::takeName(const TypedValue* value) {
  // A name the state already has is never replaced, and no duplicate is logged. The copy comes
  // from the state's pool, not the configuration's, because the state holds the pointer.
  if (state->hatcherName || !value || !value->text) return HQ_OK;
  char16_t* copy = shtcValueTextCopy(state->pool, value);
  if (!copy) return failed(HQ_E_NOMEM);
  state->hatcherName = copy;
  state->hatcherNameLength = int32_t(value->textLength);
  return HQ_OK;
}

// NetEncrKey and NetMac: the configuration keeps the text, the process gets a named value.
Status SettingsReader::takeNamedValue(const TypedOption* option, const TypedValue* value) {
  const bool key = option->id == SHTC_ATTR_NET_ENCR_KEY;
  // References choose the key's or the MAC's fields once, so the rest of the method serves both.
  bool& seen = key ? sawKey : sawMac;
  char16_t*& text = key ? config->netEncrKey : config->netMac;
  uint32_t& length = key ? config->netEncrKeyLength : config->netMacLength;
  // Tested before the value is checked: a repeat with a wrong type is logged as a duplicate and
  // does not end the build.
  if (seen) {
    duplicate(option, text, length);
    return HQ_OK;
  }
  // A missing value is refused here, unlike in most other attributes, which ignore it. The key
  // must be an integer and the MAC setting a Boolean.
  if (!value || value->kind != (key ? HQ_TV_INTEGER : HQ_TV_BOOLEAN)) return refuse(option, value);
  seen = true;
  if (!(text = shtcValueTextCopy(config->pool, value))) return failed(HQ_E_NOMEM);
  length = uint32_t(value->textLength);
  // The key is published as its own text. The MAC setting is published under NETMAC as the word
  // NETMAC when on and NONETMAC when off, while config->netMac keeps the text as written.
  const char16_t* published = key ? text : value->value.boolean ? kNetMac : kNoNetMac;
  if (Status status = setNamedValue(state->kernel, key ? kNetEncrKey : kNetMac, published)) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
    return failed(status);
  }
  return HQ_OK;
}

Status SettingsReader::takeText(const TypedOption* option, const TypedValue* value, bool* seen,
                                char16_t** text, uint32_t* length) {
  // The caller passes only attributes that have a value, so an empty line does not count as the
  // first one.
  if (*seen) {
    duplicate(option, *text, *length);
    return HQ_OK;
  }
  *seen = true;
  if (!(*text = shtcValueTextCopy(config->pool, value))) return failed(HQ_E_NOMEM);
  *length = uint32_t(argLength(value));
  return HQ_OK;
}

void SettingsReader::addLogicalNames(const TypedOption* option) {
  // Several attributes, each with several values, add to one list. "Sales" followed by "SALES"
  // gives a single entry, the first spelling. The list holds the definition's own value objects,
  // not copies.
  for (int32_t i = 0; i < option->valueCount; ++i) {
    TypedValue* value = option->values[i];
    if (!value || !value->text) continue;
    bool known = false;
    for (const TypedValue* name : settings->logicalNames)
      known = known || hqStrEqualNoCase16(name->text, name->textLength, value->text, value->textLength);
    if (!known) settings->logicalNames.push_back(value);
  }
}

Status SettingsReader::take(const TypedOption* option) {
  const TypedValue* value = firstValue(option);
  const int ownLength = int(own->nameLength);
  switch (option->id) {
    case SHTC_ATTR_OBSOLETE:
      HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_CONFBUILD_21F, ownLength, own->name, int(option->nameLength),
                 option->name);
      return HQ_OK;
    case 0:
      HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_CONFBUILD_246, ownLength, own->name, int(option->nameLength),
                 option->name);
      return HQ_OK;
    case SHTC_ATTR_NAME:
      return takeName(value);
    case SHTC_ATTR_LOG_FILE: {
      // Without a host program there is nobody to open the log file, and the setting is ignored.
      if (!value || !value->text || !state->hostProgram) return HQ_OK;
      Status status = state->hostProgram->setLogFile(value->text, uint32_t(value->textLength));
      // HQ_E_CONF_31D from the host program does not count as a failure; any other error ends the
      // build.
      return status == HQ_OK || status == HQ_E_CONF_31D ? HQ_OK : failed(status);
    }
    case SHTC_ATTR_VERBOSE:
      // Only switches tracing on. A false value leaves the logger's level as it is.
      if (shtcValueIsTrue(value) && state->logger) state->logger->ownLevel = LOG_TRACE;
      return HQ_OK;
    case SHTC_ATTR_SERVER_REF:
      settings->serverRefs = option;
      return HQ_OK;
    case SHTC_ATTR_LOGICAL_NAME:
      addLogicalNames(option);
      return HQ_OK;
    case SHTC_ATTR_PORT:
    case SHTC_ATTR_UUID_PORT: {
      // A port in the definition itself goes to the same operator or UUID setting that the
      // connections fill in shtcHatcherConnectionsRead.
      PortSetting setting = option->id == SHTC_ATTR_PORT ? shtcOperatorPortSetting(config) : shtcUuidPortSetting(config);
      Status status = shtcPortSettingFromPort(config, setting, option, sink);
      return status ? failed(status) : HQ_OK;
    }
    case SHTC_ATTR_SERVICE:
    case SHTC_ATTR_UUID_SERVICE:
      // A service that cannot be resolved ends the build with its own messages only.
      return shtcPortSettingFromService(
          config, option->id == SHTC_ATTR_SERVICE ? shtcOperatorPortSetting(config) : shtcUuidPortSetting(config),
          option, sink);
    case SHTC_ATTR_UUID_NODE:
      // The node may already come from a connection, in which case the definition's own one is
      // logged as the duplicate.
      if (settings->uuidNode) duplicate(option, settings->uuidNode);
      else if (value) settings->uuidNode = option;
      return HQ_OK;
    case SHTC_ATTR_NET_ENCR_KEY:
    case SHTC_ATTR_NET_MAC:
      return takeNamedValue(option, value);
    case SHTC_ATTR_DOMAIN:
      return value ? takeText(option, value, &sawDomain, &config->authDomain, &config->authDomainLength) : HQ_OK;
    case SHTC_ATTR_USER_ID:
      return value ? takeText(option, value, &sawUser, &config->userId, &config->userIdLength) : HQ_OK;
    case SHTC_ATTR_PASSWORD: {
      if (!value) return HQ_OK;
      if (sawPassword) {
        // The mask stands in for the kept password so that it does not reach the log.
        duplicate(option, kMaskedSecret, kMaskedSecretUnits);
        return HQ_OK;
      }
      sawPassword = true;
      Status status = shtcOperatorPasswordSet(config, value, sink);
      return status ? failed(status) : HQ_OK;
    }
    case SHTC_ATTR_USAGE_VERSION:
      if (settings->usageVersion) duplicate(option, settings->usageVersion);
      else if (value) settings->usageVersion = option;
      return HQ_OK;
    case SHTC_ATTR_DISABLE_TELNET:
      // The last attribute with a value decides; one without a value changes nothing.
      if (value) config->disableTelnet = shtcValueIsTrue(value) ? 1 : 0;
      return HQ_OK;
    default:
      return HQ_OK;
  }
}

}  // namespace

Status shtcHatcherAttributesRead(HatcherConfig* config, const TypedOptionGroup* own, HatcherSettings* settings,
                                 StatusSink* sink) {
  SettingsReader reader{config, config->hatcher, own, settings, sink};
  for (int32_t i = 0; i < own->entryCount; ++i)
    if (Status status = reader.take(own->entries[i])) return status;
  return HQ_OK;
}

Status shtcUuidNodeDerive(HatcherConfig* config, const TypedOption* uuidNode, StatusSink* sink) {
  const TypedValue* value = firstValue(uuidNode);
  // No node is a valid configuration, and config->uuidNode is left as it was.
  if (!value) return HQ_OK;
  auto refuse = [&] {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_MSG_CONFBUILD_221, argLength(value), argText(value),
                  int(uuidNode->nameLength), uuidNode->name);
    return SHTC_MSG_CONFBUILD_221;
  };
  // The length is checked first because the copy below reads exactly 12 characters.
  if (!value->text || value->textLength != kNodeDigits) return refuse();
  char16_t text[kGuidTextLength];
  // Puts the node behind the zero prefix so that the GUID parser does the digit check:
  // 001083ff6836 becomes 00000000-0000-0000-0000-001083ff6836.
  std::char_traits<char16_t>::copy(text, kNodePrefix, kGuidTextLength - kNodeDigits);
  std::char_traits<char16_t>::copy(text + kGuidTextLength - kNodeDigits, value->text, kNodeDigits);
  Guid guid{};
  if (Status status = hqGuidFromText16(text, &guid)) {
    // The parser's own status is posted first, then refuse adds the message naming the attribute
    // and its value.
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
    return refuse();
  }
  if (!(config->uuidNodeText = shtcValueTextCopy(config->pool, value))) return HQ_E_NOMEM;
  config->uuidNodeTextLength = uint32_t(kNodeDigits);
  // The node is bytes 2 to 7 of data4. For 001083ff6836 these are 00 10 83 ff 68 36.
  std::copy(guid.data4 + 2, guid.data4 + 8, config->uuidNode);
  return HQ_OK;
}

}  // namespace hq

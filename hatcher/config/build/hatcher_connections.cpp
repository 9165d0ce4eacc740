// The connections of a metadata hatcher definition: its LoadBalance, Operator and UUID ports, the
// operator's encryption rules, and the ports of its port bank.
#include "hatcher/config/build/algorithm_encoding.h"
#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/config_text.h"
#include "hatcher/config/build/config_values.h"
#include "hatcher/config/build/hatcher_settings.h"
#include "hatcher/config/build/port_setting.h"
#include "hatcher/config/config_messages.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_reference.h"
#include "hatcher/config/port_bank.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// What one of the hatcher's connections says, each from its first attribute.
struct HatcherConnection {
  // The options point into the loaded definition and are not copies. Each one set by scan has a
  // non-null first value, so later code reads firstValue(...)->subId without a check.
  const TypedOptionGroup* group = nullptr;
  const TypedOption* port = nullptr;
  const TypedOption* service = nullptr;
  const TypedOption* protocol = nullptr;
  const TypedOption* algorithms = nullptr;
  const TypedOption* level = nullptr;
};

// Accepts a null group, because findOption does, and gives 0 for a connection without a protocol
// word.
uint32_t protocolOf(const TypedOptionGroup* connection) {
  const TypedValue* word = firstValue(findOption(connection, SHTC_ATTR_PROTOCOL));
  return word ? word->subId : 0;
}

class ConnectionReader {
 public:
  ConnectionReader(HatcherConfig* config, const TypedOption* refs, HatcherSettings* settings, StatusSink* sink)
      : config_(config), state_(config->hatcher), refs_(refs), settings_(settings), sink_(sink) {}

  Status run() {
    // The bank is created before the loop because act adds ports to it by index, and creation
    // needs the number of port bank connections up front.
    if (Status status = makePortBank()) return status;
    for (int32_t i = 0; i < refs_->valueCount; ++i) {
      const TypedOptionGroup* group = shtcReferencedGroup(refs_->values[i]);
      // A reference that leads to no group is skipped and does not fail the build.
      if (!group) continue;
      if (Status status = act(scan(group))) return status;
    }
    return HQ_OK;
  }

 private:
  Status makePortBank() {
    int32_t count = 0;
    for (int32_t i = 0; i < refs_->valueCount; ++i)
      if (protocolOf(shtcReferencedGroup(refs_->values[i])) == SHTC_PROTOCOL_PORT_BANK) ++count;
    // Without a port bank connection no bank is created at all.
    return count ? shtcPortBankCreate(config_, count, sink_) : HQ_OK;
  }

  HatcherConnection scan(const TypedOptionGroup* group) {
    HatcherConnection c;
    c.group = group;
    for (int32_t i = 0; i < group->entryCount; ++i) {
      const TypedOption* option = group->entries[i];
      const TypedOption** slot = nullptr;
      switch (option->id) {
        case SHTC_ATTR_PORT: slot = &c.port; break;
        case SHTC_ATTR_SERVICE: slot = &c.service; break;
        case SHTC_ATTR_PROTOCOL: slot = &c.protocol; break;
        case SHTC_ATTR_ALGORITHMS: slot = &c.algorithms; break;
        case SHTC_ATTR_ENCRYPTION_LEVEL: slot = &c.level; break;
        case SHTC_ATTR_UUID_NODE:
          // The node is shared by all connections through settings_, so the first one with a value
          // wins over the whole list. Later ones are passed over here without a message.
          if (!settings_->uuidNode && firstValue(option)) settings_->uuidNode = option;
          break;
        case SHTC_ATTR_OBSOLETE:
        case 0:
          // Obsolete attributes and those with id 0 are only logged, under different messages; the
          // connection is still used.
          HQ_LOG_MSG(state_->logger, LOG_INFO, option->id ? SHTC_MSG_CONFBUILD_21F : SHTC_MSG_CONFBUILD_246,
                     int(group->nameLength), group->name, int(option->nameLength), option->name);
          break;
        default:
          break;
      }
      // The first attribute that has a value fills the slot. An empty attribute does not take the
      // place of a later filled one.
      if (slot && !*slot && firstValue(option)) *slot = option;
    }
    return c;
  }

  // A port setting from the connection: its port number, else its service name.
  Status setPort(const PortSetting& setting, const HatcherConnection& c) {
    // The port number takes precedence: with both given, the service name is not looked at. With
    // neither, the setting stays as it was and this is no error.
    if (c.port) return shtcPortSettingFromPort(config_, setting, c.port, sink_);
    if (c.service) return shtcPortSettingFromService(config_, setting, c.service, sink_);
    return HQ_OK;
  }

  Status act(const HatcherConnection& c) {
    const uint32_t protocol = c.protocol ? firstValue(c.protocol)->subId : 0;
    switch (protocol) {
      case SHTC_PROTOCOL_LOAD_BALANCE:
        return setPort(shtcBalancePortSetting(config_), c);
      case SHTC_PROTOCOL_UUID:
        return setPort(shtcUuidPortSetting(config_), c);
      case SHTC_PROTOCOL_OPERATOR:
        return takeOperator(c);
      case SHTC_PROTOCOL_PORT_BANK: {
        uint16_t port = 0;
        // A bank entry with a missing or unusable port is still added, with port 0. A port of
        // 70000, for example, is refused by shtcPortFromValue and the entry is added as 0.
        if (c.port && !shtcPortFromValue(firstValue(c.port), &port)) port = 0;
        // The index advances once per port bank connection, so the entries follow the order of the
        // references.
        return shtcPortBankAdd(config_, bankIndex_++, port);
      }
      default: {
        // A connection may lack a protocol altogether; argLength and argText then put an empty
        // text in the message.
        const TypedValue* text = c.protocol ? firstValue(c.protocol) : nullptr;
        hqSinkPostMsg(sink_, HQ_SEV_ERROR, SHTC_MSG_CONFBUILD_222, argLength(text), argText(text),
                      int(refs_->nameLength), refs_->name);
        return SHTC_MSG_CONFBUILD_222;
      }
    }
  }

  // The first Operator connection gives the port, the algorithms and the level; a later one is a
  // duplicate that adds nothing.
  Status takeOperator(const HatcherConnection& c) {
    // Must be worked out before setPort, which is handed the operator's own setting; afterwards
    // the first connection could no longer be told from a later one.
    const bool first = !config_->operatorPortText && !config_->operatorService;
    if (Status status = setPort(shtcOperatorPortSetting(config_), c)) return status;
    if (!first) return HQ_OK;
    EncryptionSettings& encryption = config_->operatorEncryption;
    if (c.algorithms) {
      for (int32_t i = 0; i < c.algorithms->valueCount; ++i) {
        const TypedValue* name = c.algorithms->values[i];
        if (!name || !name->text) continue;
        // A name already in the list is skipped, so an algorithm given twice is appended once.
        if (shtcAlgorithmFind(encryption, name->text, uint32_t(name->textLength)) >= 0) continue;
        // Any failure to append is reported as lack of memory.
        if (shtcAlgorithmAppend(config_->pool, &encryption, name->text, uint32_t(name->textLength)))
          return noMemory();
      }
      // Encoding comes after the loop because it works on the whole list, including names that
      // were there before this connection.
      Status status = shtcAlgorithmListEncode(state_, config_->pool, &encryption);
      if (status == HQ_E_NOMEM) return noMemory();
      if (status) return status;
    }
    // The level is the value's subId, not its text. Without a level attribute the earlier level
    // stays.
    if (c.level) encryption.requiredLevel = firstValue(c.level)->subId;
    return HQ_OK;
  }

  Status noMemory() {
    HQ_LOG_MSG(state_->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }

  HatcherConfig* config_;
  HatcherState* state_;
  const TypedOption* refs_;
  HatcherSettings* settings_;
  StatusSink* sink_;
  // Next free place in the port bank, counted apart from the position in refs_, since other kinds
  // of connection may stand between bank entries.
  int32_t bankIndex_ = 0;
};

}  // namespace

Status shtcHatcherConnectionsRead(HatcherConfig* config, const TypedOptionGroup* own, HatcherSettings* settings,
                                  StatusSink* sink) {
  // A definition without any connection reference is an error, whereas a reference list whose
  // groups are all missing is not.
  const TypedOption* refs = findOption(own, SHTC_ATTR_CONNECTION_REF);
  if (!refs) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_MSG_CONFBUILD_245, int(own->nameLength), own->name);
    return SHTC_MSG_CONFBUILD_245;
  }
  return ConnectionReader(config, refs, settings, sink).run();
}

}  // namespace hq

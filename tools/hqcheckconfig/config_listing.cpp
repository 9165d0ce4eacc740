/*
 * Writes a configuration as indented text, in two views. listDefinitions walks the records as
 * read, group by group, with their options and values; listConfiguration walks the built result,
 * its listening ports and queues, and has listServer print the servers under each. Text from the
 * configuration is converted to UTF-8 and escaped by shownText before it is appended, so the line
 * structure comes from this code alone. Optional settings that are null or zero mostly get no
 * line.
 */
#include "tools/hqcheckconfig/config_listing.h"

#include <string_view>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/start/listen_port.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "tools/hqcheckconfig/config_review.h"

namespace hq::checkconfig {

std::string shownText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte of 0x80 or more would be negative and count as below 0x20, so
    // the comparisons need the unsigned value.
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080 to U+009F) are two bytes in UTF-8: C2 80 to C2 9F.
    const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0;
    if (c >= 0x20 && c != 0x7f && !c1) {
      out += char(c);
      continue;
    }
    // After C2 the second byte is the code point itself, 0x85 for U+0085. The ++i consumes it
    // here, so the loop does not print it a second time.
    const unsigned code = c1 ? static_cast<unsigned char>(text[++i]) : c;
    switch (code) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += std::string(c1 ? "\\u00" : "\\x") + kHex[code >> 4] + kHex[code & 15];
    }
  }
  return out;
}

std::string shownText(const char16_t* text, uint64_t length) {
  std::string out;
  // Null is tested before a view is made over the pointer. Escaping follows the conversion,
  // because shownText looks for UTF-8 byte patterns.
  if (!text || !fileio::utf8FromUtf16(std::u16string_view(text, length), out)) return "?";
  return shownText(out);
}

namespace {

std::string utf8(const char16_t* text, uint64_t length) { return shownText(text, length); }

const char* kindName(uint32_t kind) {
  switch (kind) {
    case SHTC_GROUP_HATCHER: return "hatcher";
    case SHTC_GROUP_DEPENDENT_HATCHER: return "dependent hatcher";
    case SHTC_GROUP_SERVER: return "server";
    case SHTC_GROUP_LOGIN: return "login";
    default: return "record";
  }
}

// Decides by attribute id which values listDefinitions masks. A new attribute that holds a
// password has to be added here, or its values are printed as they are.
bool isSecret(uint32_t id) { return id == SHTC_ATTR_PASSWORD || id == SHTC_ATTR_OPERATOR_PASSWORD; }

// Keeps a missing text apart from one that cannot be converted: null gives (none), bad UTF-16
// gives ?, and an empty text gives nothing.
std::string shown(const char16_t* text, uint64_t length) { return text ? utf8(text, length) : "(none)"; }

const char* levelName(uint32_t level) {
  switch (level) {
    case 1: return "Credentials";
    case 2: return "Everything";
    // Level 0 and any unknown number are shown alike.
    default: return "None";
  }
}

std::string protocolsOf(const ListenPort& port) {
  std::string out;
  // Indexed by protocol kind, so the order matters and there must be an entry for each kind below
  // HQ_LISTEN_PROTOCOL_COUNT; a larger count without a new name would read past the array.
  const char* names[] = {"", "Bridge", "", "Connect Back", "Operator", "UUID"};
  for (uint32_t kind = 0; kind < HQ_LISTEN_PROTOCOL_COUNT; ++kind)
    if (port.protocols[kind]) out += std::string(out.empty() ? "" : ", ") + names[kind];
  return out;
}

void listServer(std::string& out, const ServerDef& def) {
  out += "    server " + shown(def.name, def.nameLength) + " (" + shown(def.id, def.idLength) + ")\n";
  for (const ServerCommand* command = def.commands; command; command = command->next)
    out += "      command: " + shown(command->command, command->commandLength) + "\n";
  for (int32_t i = 0; i < def.environmentCount; ++i) {
    const EnvSetting& setting = def.environment[i];
    // A setting without a value is marked as such, since NAME= alone means a value that is set but
    // empty.
    out += "      environment: " + shown(setting.name, setting.nameLength) +
           (setting.value ? "=" + utf8(setting.value, setting.valueLength) : std::string(" (no value)")) + "\n";
  }
  if (def.objectServerParms)
    out += "      server options: " + shown(def.objectServerParms, def.objectServerParmsLength) + "\n";
  if (def.algorithmText) out += "      algorithms: " + shown(def.algorithmText, def.algorithmTextLength) + "\n";
  out += std::string("      encryption level: ") + levelName(def.encryption.requiredLevel) + "\n";
  // The null test is also what launchAccountText relies on, as it measures launchUser up to its
  // terminator.
  if (def.launchUser) out += "      launch user: " + launchAccountText(def) + "\n";
  if (def.hostName) out += "      host: " + shown(def.hostName, def.hostNameLength) + "\n";
}

}  // namespace

std::string listDefinitions(const TypedOptionGroup* const* set, int32_t count) {
  std::string out;
  // The set ends at count or at the first null entry, whichever comes first.
  for (int32_t g = 0; g < count && set[g]; ++g) {
    const TypedOptionGroup* group = set[g];
    out += std::string(kindName(group->id)) + " " +
           (group->name ? utf8(group->name, group->nameLength) : "(no dn)") + "\n";
    for (int32_t i = 0; i < group->entryCount; ++i) {
      const TypedOption* option = group->entries[i];
      out += "    " + utf8(option->name, option->nameLength) + ":";
      // Values of one option share a line. Each secret value becomes eight asterisks whatever its
      // length, so only the number of values can be seen.
      for (int32_t v = 0; v < option->valueCount; ++v)
        out += " " + (isSecret(option->id) ? std::string("********")
                                           : utf8(option->values[v]->text, option->values[v]->textLength));
      out += "\n";
    }
  }
  return out;
}

// Goes from the hatcher's own settings to ports, then queues, then the total.
std::string listConfiguration(const HatcherConfig& config) {
  std::string out = "hatcher " + shown(config.lbStart.ownDefinitionName, config.lbStart.ownDefinitionNameLength) + "\n";
  out += "  host: " + shown(config.hostName, config.hostNameLength) + "\n";
  if (config.authDomain) out += "  domain: " + shown(config.authDomain, config.authDomainLength) + "\n";
  if (config.balancePort) out += "  balance port: " + std::to_string(config.balancePort) + "\n";
  // A port of 0 means there is no operator port, and the password line is then left out as well.
  // The password itself is only tested for being set.
  if (config.operatorPort) {
    out += "  operator port: " + std::to_string(config.operatorPort) +
           (config.disableTelnet ? " (Bridge only)" : "") + "\n";
    out += std::string("  operator password: ") +
           (config.operatorPassword ? "********" : "none") + "\n";
  }
  if (config.uuidPort) out += "  UUID port: " + std::to_string(config.uuidPort) + "\n";
  if (config.uuidNodeText) out += "  UUID node: " + shown(config.uuidNodeText, config.uuidNodeTextLength) + "\n";
  if (config.netMac) out += "  NetMac: " + shown(config.netMac, config.netMacLength) + "\n";
  if (config.netEncrKey) out += "  NetEncrKey: " + shown(config.netEncrKey, config.netEncrKeyLength) + "\n";
  for (const ListenPort* port = config.listenPorts; port; port = port->next) {
    out += "port " + std::to_string(port->port) + ": " + protocolsOf(*port) + (port->ownPort ? " (own)" : "") + "\n";
    for (const ServerDef* def = port->servers; def; def = def->next) listServer(out, *def);
  }
  for (const QueueDef* queue = config.queues; queue; queue = queue->next) {
    out += "queue " + shown(queue->queueName, queue->queueNameLength) + " of manager " +
           shown(queue->managerName, queue->managerNameLength) + "\n";
    for (const ServerDef* def = queue->servers; def; def = def->next) listServer(out, *def);
  }
  // The number is the one stored in the configuration, not a count of the servers printed above.
  out += std::to_string(config.serverDefCount) + " server(s) admitted\n";
  return out;
}

}  // namespace hq::checkconfig

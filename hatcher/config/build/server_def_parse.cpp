/*
 * Turns one option group into a ServerDef, or applies the group to an existing one, using a Parse
 * struct that carries the record and the findings through every step. startRecord gives the record
 * its id and name, takeAttribute then runs over the options in order, storing some values directly
 * and only remembering others, and checkKind and finish judge the whole and build what depends on
 * it. That order matters: a command, locale or login may come anywhere in the group, so they are
 * used only after the last option was read. A step that refuses the definition goes through giveUp
 * or destroyRecord, which set ended, and the entry function hands back whatever record is left.
 */
#include "hatcher/config/build/server_def_parse.h"

#include <string>

#include "hatcher/config/build/algorithm_encoding.h"
#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/config_text.h"
#include "hatcher/config/build/config_values.h"
#include "hatcher/config/build/server_login.h"
#include "hatcher/config/build/server_options_check.h"
#include "hatcher/config/config_messages.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/port_servers.h"
#include "hatcher/config/server_def_logical_server.h"
#include "hatcher/config/server_class_id.h"
#include "hatcher/config/server_def_ports.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/launch/launch_service.h"
#include "hq/hqruxpeb.h"
#include "hq/rux_class_desc.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr char16_t kAes[] = u"AES";
constexpr char16_t kSslPrefix[] = u"SSL ";
// Stand in for a major or minor version that is 0 after the attribute pass; checkKind also logs a
// definition whose version differs from this pair.
constexpr int32_t kDefaultMajor = 9;
constexpr int32_t kDefaultMinor = 4;

// What one parse call works with and gathers.
struct Parse {
  HatcherConfig* config;
  HatcherState* state;
  ListenPort* port;
  const TypedOptionGroup* group;
  int32_t localeIndex;
  ServerDef* def;
  uint8_t update;
  uint8_t noListen;
  StatusSink* sink;
  Logger* logger;
  MemPool* pool;
  // Points into the option group, as do locale and the values takeAttribute puts in login. The
  // texts are copied only in finish, so the group must stay alive for the whole call.
  const TypedValue* command = nullptr;
  const TypedValue* locale = nullptr;
  ServerLogin login{};
  // The first nonzero protocol value met; later ones are ignored without a message. checkKind uses
  // it to pick the launcher and to exempt queue servers from the FIPS test.
  uint32_t protocol = 0;
  // Tells a repeat within this call from data of an earlier parse. On an update the record already
  // holds ports and a level, so its own fields could not show whether this group gave them before.
  bool connectionRead = false;
  bool levelRead = false;
  // Set once the first option of its kind was handled, so that an update clears the old list a
  // single time and later options of the same group add to the new one.
  bool algorithmsReleased = false;
  bool environmentReleased = false;
  // Set once the command hangs on the record. From then on destroyRecord must go through the
  // command, not through the record directly.
  ServerCommand* newCommand = nullptr;
  bool ended = false;  // given up or destroyed: nothing more is done

  int nameLength() const { return int(def->nameLength); }
  const char16_t* name() const { return def->name ? def->name : u""; }
  void logServer(uint32_t level, uint32_t msgId) {
    HQ_LOG_MSG(logger, level, msgId, nameLength(), name(), int(def->idLength), def->id ? def->id : u"");
  }
  void duplicate(const TypedOption* option, const char16_t* kept, uint64_t keptLength) {
    shtcLogDuplicate(logger, option->name, option->nameLength, kept ? kept : u"", keptLength);
  }
  void duplicate(const TypedOption* option, const TypedValue* kept) {
    duplicate(option, argText(kept), uint64_t(argLength(kept)));
  }
};

// Takes the record off the port this call was given, so that its destroy leaves the port to
// the caller: a port opened for a definition the parse refuses must not listen on with nothing
// to serve, and only the caller knows whether it opened it.
void leaveGivenPort(Parse& p) {
  if (p.port && p.def->listenPort == p.port) shtcPortServerRemove(p.port, p.def);
}

// The record goes; inout will hold none.
Status destroyRecord(Parse& p, Status status) {
  // Must come before the destroy, since it reads the record and unlinks it from the port.
  leaveGivenPort(p);
  if (p.newCommand) p.newCommand->destroy(p.newCommand);  // destroys the record with its last command
  else p.def->destroy(p.def);
  p.def = nullptr;
  p.ended = true;
  return status;
}

// Not accepted: a new record is destroyed and the call answers 0; an update keeps the record and
// answers the status in hand.
Status giveUp(Parse& p, Status status) {
  // Set for updates too: the record lives on, but the option loop and the later steps must stop.
  p.ended = true;
  if (p.update) return status;
  return destroyRecord(p, HQ_OK);
}

// Unlike giveUp, this destroys the record even on an update, so the caller's pointer comes back
// null and must not be used through an older copy.
Status noMemory(Parse& p) {
  hqSinkPostMsg(p.sink, HQ_SEV_ERROR, HQ_E_NOMEM);
  return destroyRecord(p, HQ_E_NOMEM);
}

// Step 1: the record, its id and its name.
Status startRecord(Parse& p, const TypedOption* nameOption) {
  if (!p.def) {
    p.def = shtcServerDefCreate(p.config);
    if (!p.def) {
      hqSinkPostMsg(p.sink, HQ_SEV_ERROR, HQ_E_NOMEM);
      return HQ_E_NOMEM;
    }
  }
  ServerDef* def = p.def;
  def->defined = 1;
  // Without a given port, an updated record keeps the port it had.
  if (p.port) def->listenPort = p.port;
  // The new id is copied before the old one is released, so a failed copy leaves the record with a
  // valid id while it is destroyed. A group without a name gets an empty text, not null, which
  // later code such as linkToPort passes on without a test.
  char16_t* id = poolTextCopy(p.pool, p.group->name ? p.group->name : u"", p.group->name ? p.group->nameLength : 0);
  if (!id) return noMemory(p);
  poolRelease(p.pool, def->id);
  def->id = id;
  def->idLength = p.group->name ? p.group->nameLength : 0;
  // Comes after id and idLength are both set, so that the port's bookkeeping works with the new
  // id.
  if (def->listenPort) shtcPortServerRenamed(def->listenPort, def);
  if (shtcReplaceText(p.pool, firstValue(nameOption), p.update, &def->name, &def->nameLength)) return noMemory(p);
  return HQ_OK;
}

Status appendAlgorithms(Parse& p, const TypedOption* option) {
  EncryptionSettings& encryption = p.def->encryption;
  // An update replaces the list the earlier parse made; every option of this update adds to it.
  if (p.update && !p.algorithmsReleased) shtcAlgorithmsRelease(p.pool, &encryption);
  p.algorithmsReleased = true;
  for (int32_t i = 0; i < option->valueCount; ++i) {
    const TypedValue* name = option->values[i];
    if (!name || !name->text) continue;
    // A name already in the list is dropped silently. This also matters for the FIPS test, which
    // wants a count of exactly 1: AES given twice still counts once.
    if (shtcAlgorithmFind(encryption, name->text, uint32_t(name->textLength)) >= 0) continue;
    if (shtcAlgorithmAppend(p.pool, &encryption, name->text, uint32_t(name->textLength))) return HQ_E_NOMEM;
  }
  return HQ_OK;
}

void releaseEnvironment(MemPool* pool, ServerDef* def) {
  for (int32_t i = 0; i < def->environmentCount; ++i) {
    poolRelease(pool, def->environment[i].name);
    poolRelease(pool, def->environment[i].value);
  }
  poolRelease(pool, def->environment);
  def->environmentCount = 0;
}

// One setting: the name before the first "=", the value after it; without "=" a name alone.
Status appendEnvironment(Parse& p, const TypedValue* value) {
  ServerDef* def = p.def;
  if (p.update && !p.environmentReleased) releaseEnvironment(p.pool, def);
  p.environmentReleased = true;
  if (!value->text) return HQ_OK;
  const std::u16string_view text(value->text, value->textLength);
  // Only the first "=" splits: "A=b=c" gives the name "A" and the value "b=c". "A=" gives an empty
  // value of length 0, while "A" finds no "=", takes the whole text as name and returns before a
  // value is set.
  const size_t equals = text.find(u'=');
  const std::u16string_view name = text.substr(0, equals);
  if (!poolArrayGrow(p.pool, def->environment, uint64_t(def->environmentCount), 1)) return HQ_E_NOMEM;
  // The count goes up before the texts are copied, so the entry already belongs to the record if a
  // copy fails, and releaseEnvironment would reach it.
  EnvSetting& setting = def->environment[def->environmentCount++];
  setting.name = poolTextCopy(p.pool, name.data(), name.size());
  setting.nameLength = uint32_t(name.size());
  if (!setting.name) return HQ_E_NOMEM;
  if (equals == std::u16string_view::npos) return HQ_OK;
  const std::u16string_view rest = text.substr(equals + 1);
  setting.value = poolTextCopy(p.pool, rest.data(), rest.size());
  setting.valueLength = uint32_t(rest.size());
  return setting.value ? HQ_OK : HQ_E_NOMEM;
}

// Copies a text a duplicate would not replace; a failed copy gives the definition up.
Status copyOnce(Parse& p, const TypedOption* option, const TypedValue* value, char16_t** text, uint64_t* length,
                bool* done) {
  // Within a new definition the first text wins and a repeat is only logged. On an update the text
  // present may stem from the earlier parse, so it is replaced, and of several options in the
  // group the last one wins.
  if (!p.update && *text) {
    p.duplicate(option, *text, *length);
    return HQ_OK;
  }
  Status status = shtcReplaceText(p.pool, value, p.update, text, length);
  if (status) *done = true;
  return status;
}

// The attribute pass (step 2). *done is set when the pass ends the parse; the status is then
// the parse's result.
Status takeAttribute(Parse& p, const TypedOption* option, bool* done) {
  ServerDef* def = p.def;
  const TypedValue* value = firstValue(option);
  // An option without a value is ignored. The one exception takes effect by its presence alone and
  // does not read value; every other case may rely on value being non-null.
  if (!value && option->id != SHTC_ATTR_ALLOW_XCMD) return HQ_OK;
  switch (option->id) {
    case SHTC_ATTR_LB_AVAILABILITY_TIMEOUT:
      // A timeout of 0 or less counts as not set yet, so a later option may still replace it
      // without a duplicate message.
      if (!p.update && def->availabilityTimeout > 0) {
        const std::string kept = std::to_string(def->availabilityTimeout);
        const std::u16string keptText(kept.begin(), kept.end());
        p.duplicate(option, keptText.data(), keptText.size());
      } else {
        def->availabilityTimeout = value->value.i32;
      }
      return HQ_OK;
    case SHTC_ATTR_OBJECT_SERVER_PARMS: {
      // copyOnce works on a 64-bit length, the field holds 32 bits, hence the detour. The field is
      // written back before giveUp, which may destroy def.
      uint64_t length = def->objectServerParmsLength;
      Status status = copyOnce(p, option, value, &def->objectServerParms, &length, done);
      def->objectServerParmsLength = uint32_t(length);
      return status ? (*done = true, giveUp(p, status)) : HQ_OK;
    }
    case SHTC_ATTR_COMMAND:
      // Only remembered here: the old commands are released in finish, and makeCommand then copies
      // this text.
      if (p.command) p.duplicate(option, p.command);
      else p.command = value;
      def->flags |= SHTC_SD_HAS_COMMAND;
      return HQ_OK;
    case SHTC_ATTR_LOGICAL_SERVER_REF: {
      if (!p.update && def->logicalServer) {
        p.duplicate(option, def->logicalServer->id, def->logicalServer->idLength);
        return HQ_OK;
      }
      uint8_t ok = 1;
      Status status = shtcServerDefLogicalServer(p.config, def, option, p.update, &ok, p.sink);
      if (status == HQ_OK && ok) return HQ_OK;
      *done = true;
      // An error and a mere refusal end alike: the answer is 0, and a new record is gone while an
      // updated one stays.
      return giveUp(p, HQ_OK);
    }
    case SHTC_ATTR_CONNECTION_REF: {
      if (p.connectionRead) {
        p.duplicate(option, value);
        return HQ_OK;
      }
      p.connectionRead = true;
      uint8_t ok = 1;
      Status status = shtcServerDefPorts(p.config, def, option, p.update, p.noListen, &ok, p.sink);
      if (status == HQ_OK && ok) return HQ_OK;
      *done = true;
      // Logged before the record goes, because name() reads it. An error destroys the record even
      // on an update; a refusal goes through giveUp, which spares an updated one.
      HQ_LOG_MSG(p.logger, status ? LOG_ERROR : LOG_WARN, SHTC_MSG_CONFBUILD_106, p.nameLength(), p.name());
      return status ? destroyRecord(p, status) : giveUp(p, HQ_OK);
    }
    case SHTC_ATTR_PROTOCOL:
      if (!p.protocol) p.protocol = value->subId;
      return HQ_OK;
    case SHTC_ATTR_ALGORITHMS:
      return appendAlgorithms(p, option) ? (*done = true, noMemory(p)) : HQ_OK;
    case SHTC_ATTR_ENCRYPTION_LEVEL:
      if (p.levelRead) p.duplicate(option, value);
      else def->encryption.requiredLevel = value->subId;
      p.levelRead = true;
      return HQ_OK;
    case SHTC_ATTR_LOCALE:
      if (p.locale) p.duplicate(option, p.locale);
      else p.locale = value;
      return HQ_OK;
    case SHTC_ATTR_LOGIN_REF:
      // The reference and the separate user and password options fill the same login. A reference
      // that comes after either of them is a duplicate as a whole; the log shows the user if there
      // is one, otherwise a mask.
      if (p.login.user || p.login.password) {
        p.duplicate(option, p.login.user ? argText(p.login.user) : kMaskedSecret,
                    p.login.user ? uint64_t(argLength(p.login.user)) : kMaskedSecretUnits);
        return HQ_OK;
      }
      if (shtcServerLoginByReference(p.config, def, option, &p.login)) return HQ_OK;
      *done = true;
      return giveUp(p, HQ_OK);
    case SHTC_ATTR_USER_ID:
      if (p.login.user) p.duplicate(option, p.login.user);
      else p.login.user = value;
      def->flags |= SHTC_SD_HAS_LOGIN;
      return HQ_OK;
    case SHTC_ATTR_PASSWORD:
      // The log gets the mask instead of the kept password.
      if (p.login.password) p.duplicate(option, kMaskedSecret, kMaskedSecretUnits);
      else p.login.password = value;
      def->flags |= SHTC_SD_HAS_LOGIN;
      return HQ_OK;
    case SHTC_ATTR_ENVIRONMENT:
      return appendEnvironment(p, value) ? (*done = true, noMemory(p)) : HQ_OK;
    case SHTC_ATTR_ALLOW_XCMD:
      def->allowXcmd = 1;
      return HQ_OK;
    case SHTC_ATTR_ALLOW_RECONNECT:
      def->allowReconnect = shtcValueIsTrue(value) ? 1 : 0;
      return HQ_OK;
    case SHTC_ATTR_USE_HATCHER_ID:
      def->useHatcherId = shtcValueIsTrue(value) ? 1 : 0;
      return HQ_OK;
    case SHTC_ATTR_USAGE_VERSION: {
      // The text is converted by the server runtime. Without a runtime or converter, or when the
      // text does not parse, usageVersion keeps its value and the definition is still accepted.
      auto* runtime = static_cast<ServerRuntime*>(p.state->serverRuntime);
      ServerNumberConverter* converter = runtime ? runtime->numberConverter() : nullptr;
      uint32_t number = 0;
      if (converter && value->text && converter->parse(value->text, uint32_t(value->textLength), 1, &number) == 0)
        def->usageVersion = int32_t(number);
      return HQ_OK;
    }
    case SHTC_ATTR_SVID: {
      bool failed = false;
      copyOnce(p, option, value, &def->svid, &def->svidLength, &failed);  // the id is optional
      return HQ_OK;
    }
    case SHTC_ATTR_MAJOR:
      def->major = value->value.i32;
      return HQ_OK;
    case SHTC_ATTR_MINOR:
      def->minor = value->value.i32;
      return HQ_OK;
    case SHTC_ATTR_SOFTWARE_VERSION: {
      Status status = copyOnce(p, option, value, &def->softwareVersion, &def->softwareVersionLength, done);
      return status ? giveUp(p, status) : HQ_OK;
    }
    default:
      return HQ_OK;
  }
}

// Steps 3 to 5: launcher of queue servers, version, FIPS. false when the definition is given up.
bool checkKind(Parse& p) {
  ServerDef* def = p.def;
  // The flag does double duty: it asks for a new launch service and it keeps makeLaunchService
  // from putting the standard constructor in place of this one.
  if (p.protocol == SHTC_PROTOCOL_MESSAGE_QUEUING && (!p.update || def->launchCtor != oblsMessageQueueCreate)) {
    def->launchCtor = oblsMessageQueueCreate;
    def->flags |= SHTC_SD_REMAKE_LAUNCH;
  }
  // A part that is 0 counts as not given, each on its own: 0 and 0 become 9 and 4, and so does 9
  // with 0, neither of which is logged as a deviation.
  if (def->major == 0) def->major = kDefaultMajor;
  if (def->minor == 0) def->minor = kDefaultMinor;
  if (def->major != kDefaultMajor || def->minor != kDefaultMinor)
    HQ_LOG_MSG(p.logger, LOG_INFO, HQ_MSG_SERVERDEF_32D, p.nameLength(), p.name(), def->major, def->minor,
               kDefaultMajor, kDefaultMinor);
  if (!p.state->encryptFips || p.protocol == SHTC_PROTOCOL_MESSAGE_QUEUING) return true;
  // Exactly one algorithm, AES: a server without any has no FIPS algorithm and is refused too.
  const EncryptionSettings& encryption = def->encryption;
  // The count is tested first, so the first entry is read only when there is one.
  if (encryption.algorithmCount == 1 &&
      hqStrEqualNoCase16(encryption.algorithms[0].name, uint64_t(encryption.algorithms[0].length), kAes, 3))
    return true;
  p.logServer(LOG_WARN, SHTC_MSG_SERVERDEF_258);
  return false;
}

// Frees the commands directly instead of calling their destroy, because destroying the last
// command would take the record with it, and the record is still needed here.
void releaseCommands(MemPool* pool, ServerDef* def) {
  while (ServerCommand* command = def->commands) {
    def->commands = command->next;
    poolRelease(pool, command->locale);
    poolRelease(pool, command->command);
    pool->hqPoolFree(command);
  }
}

// What the server runtime's class catalogue holds of the definition's class, or null. A class
// text that is no GUID names no class there.
const RuxClassDesc* catalogueClass(const Parse& p) {
  auto* runtime = static_cast<ServerRuntime*>(p.state->serverRuntime);
  RuxUuid clsid{};
  shtcServerClassId(p.def, clsid.bytes);
  return runtime && !(clsid == RuxUuid{}) ? runtime->catalogueClass(clsid) : nullptr;
}

// Compares the class text with the state's pooled kinds, ignoring case. classId must not be null,
// since its length is measured here; decideClients tests that.
bool isPooledKind(const Parse& p) {
  const char16_t* classId = p.def->classId;
  const uint64_t length = std::char_traits<char16_t>::length(classId);
  for (int32_t i = 0; i < p.state->pooledKindCount; ++i) {
    const PooledKind& kind = p.state->pooledKinds[i];
    if (hqStrEqualNoCase16(classId, length, kind.classId, kind.classIdLength)) return true;
  }
  return false;
}

// Step 8: one client per server process, or many. A class the catalogue knows decides by its
// multi-user flag; any other is shared only when it is of a pooled kind.
void decideClients(Parse& p) {
  ServerDef* def = p.def;
  def->singleClient = 1;
  if (def->classId) {
    const RuxClassDesc* cls = catalogueClass(p);
    def->singleClient = cls ? !cls->multiUser : !isPooledKind(p);
  }
  if (def->logicalServer && def->logicalServer->pooled) def->singleClient = 0;
}

bool isPooled(const ServerDef* def) { return def->logicalServer && def->logicalServer->pooled; }

// Step 9: whether the record may join a port that already has servers.
bool admitToPort(Parse& p) {
  const ServerDef* first = p.port ? p.port->servers : nullptr;
  if (!first) return true;
  const ServerDef* def = p.def;
  const uint32_t port = p.port->port;
  if ((def->flags & SHTC_SD_HAS_LOGIN) && !def->singleClient && !isPooled(def) && def->portSlotCount == 0) {
    HQ_LOG_MSG(p.logger, LOG_INFO, SHTC_MSG_SERVERDEF_209, p.nameLength(), p.name(), port);
    return false;
  }
  if (first->credential && !first->singleClient && !isPooled(first) && first->portSlotCount == 0) {
    HQ_LOG_MSG(p.logger, LOG_INFO, SHTC_MSG_SERVERDEF_20A, p.nameLength(), p.name(), port, int(first->idLength),
               first->id ? first->id : u"");
    return false;
  }
  return true;
}

// Step 12: the algorithm text ("SSL " first when the configuration has SSL options) and the
// encoded list.
Status encryptionTexts(Parse& p) {
  ServerDef* def = p.def;
  const EncryptionSettings& encryption = def->encryption;
  if (encryption.algorithmCount == 0) return HQ_OK;
  // With SSL options and the algorithms AES and X the text becomes "SSL AES X"; without SSL
  // options it is "AES X". An empty list returned above and leaves the stored text as it was.
  std::u16string text = p.config->sslOptions ? kSslPrefix : u"";
  for (uint32_t i = 0; i < encryption.algorithmCount; ++i) {
    if (i) text += u' ';
    text.append(encryption.algorithms[i].name, size_t(encryption.algorithms[i].length));
  }
  char16_t* copy = poolTextCopy(p.pool, text.data(), text.size());
  if (!copy) return HQ_E_NOMEM;
  poolRelease(p.pool, def->algorithmText);
  def->algorithmText = copy;
  def->algorithmTextLength = uint32_t(text.size());
  return shtcAlgorithmListEncode(p.state, p.pool, &def->encryption);
}

// A null text leaves the earlier upper-case copy alone. The conversion works in place on the new
// copy, so the length stays the same, and the old copy is released only once the new one exists.
Status upperCopy(MemPool* pool, const char16_t* text, uint64_t length, char16_t** upper, uint64_t* upperLength) {
  if (!text) return HQ_OK;
  char16_t* copy = poolTextCopy(pool, text, length);
  if (!copy) return HQ_E_NOMEM;
  hqStrUpper16(copy, length);
  poolRelease(pool, *upper);
  *upper = copy;
  *upperLength = length;
  return HQ_OK;
}

// Step 14: the record joins the end of the port's server list. The port list lock is taken
// around the append alone: Bridge intake reads the list under it once the configuration serves.
Status linkToPort(Parse& p, bool* refused) {
  ServerDef* def = p.def;
  // An identity is a launch user or the hatcher's own id. Servers with port slots or a pool cannot
  // do without one, and finish turns refused into giveUp, so this is no error.
  const bool identity = def->launchUser || def->useHatcherId == 1;
  if (!identity && (def->portSlotCount > 0 || isPooled(def))) {
    p.logServer(LOG_WARN, SHTC_MSG_SERVERDEF_22F);
    *refused = true;
    return HQ_OK;
  }
  // Made once per port, by the first shared server with an identity, and then found there by later
  // ones.
  if (!def->singleClient && identity && !p.port->portLock) {
    LockAttrs attrs{};
    p.port->portLock = p.state->kernel->hqLockCreate(&attrs, p.sink, nullptr);
    if (!p.port->portLock) {
      hqSinkPostMsg(p.sink, HQ_SEV_ERROR, SHTC_MSG_SERVERDEF_214, int(def->idLength), def->id);
      return destroyRecord(p, SHTC_MSG_SERVERDEF_214);
    }
  }
  HostLock* lock = p.config->listenPortLock;
  if (lock) {
    // If the lock cannot be had, the record goes before it was ever appended.
    if (Status status = lock->hqLockAcquire(1, 1)) return destroyRecord(p, status);
  }
  // From here on the port's list points at the record, so a later failure that destroys it has to
  // unlink it first, which destroyRecord does through leaveGivenPort.
  shtcPortServerAppend(p.port, def);
  if (lock) lock->hqLockRelease();
  return HQ_OK;
}

// Step 15: the launch command, made after the old ones were released.
Status makeCommand(Parse& p) {
  auto* command = poolNew<ServerCommand>(p.pool);
  if (!command) return HQ_E_NOMEM;
  if (p.locale) {
    command->locale = shtcValueTextCopy(p.pool, p.locale);
    command->localeLength = uint32_t(argLength(p.locale));
    command->localeIndex = p.localeIndex;
  }
  // The command is attached before its texts are checked, so a failed copy leaves it owned by the
  // record and newCommand set. finish relies on this: with newCommand null it calls noMemory,
  // otherwise giveUp.
  shtcServerDefAddCommand(p.def, command);
  p.newCommand = command;
  if (p.locale && !command->locale) return HQ_E_NOMEM;
  command->command = shtcValueTextCopy(p.pool, p.command);
  command->commandLength = uint32_t(argLength(p.command));
  return command->command ? HQ_OK : HQ_E_NOMEM;
}

// Step 17: the launch service, made again whenever the record is parsed once it had one.
Status makeLaunchService(Parse& p) {
  ServerDef* def = p.def;
  // With the flag already set, the constructor chosen earlier stays, such as the queue one from
  // checkKind. On an update that already has the standard constructor and no flag, nothing is
  // remade.
  if (!(def->flags & SHTC_SD_REMAKE_LAUNCH) && (!p.update || def->launchCtor != oblsStandardCreate)) {
    def->launchCtor = oblsStandardCreate;
    def->flags |= SHTC_SD_REMAKE_LAUNCH;
  }
  if (!(def->flags & SHTC_SD_REMAKE_LAUNCH)) return HQ_OK;
  // The old service is destroyed before the new one is made, so the two do not exist side by side;
  // if making it fails, the record holds null.
  if (def->launchService) def->launchService->destroy();
  def->launchService = def->launchCtor(def, p.config);
  if (def->launchService) return HQ_OK;
  p.logServer(LOG_ERROR, SHTC_MSG_NO_LAUNCH_SERVICE);
  return giveUp(p, SHTC_E_NO_LAUNCH_SERVICE);
}

// Step 18 (update): port slots the connection reading did not meet again are closed and removed.
Status sweepSlots(Parse& p) {
  ServerDef* def = p.def;
  int32_t kept = 0;
  for (int32_t i = 0; i < def->portSlotCount; ++i) {
    ServerPortSlot& slot = def->portSlots[i];
    if (slot.flags & SHTC_SLOT_MARK) {
      def->portSlots[kept++] = slot;
      continue;
    }
    if (slot.listener) slot.listener->destroy();
    if (slot.lock) {
      // Taking the lock and letting it go at once waits for a current holder to finish before the
      // lock itself is released.
      slot.lock->hqLockAcquire(1, 1);
      slot.lock->hqLockRelease();
      slot.lock->release();
    }
  }
  if (kept == def->portSlotCount) return HQ_OK;
  // Set before the array shrinks: if the reallocation fails, the record still points at the larger
  // array and its count covers only the kept slots.
  def->portSlotCount = kept;
  if (kept == 0) {
    poolRelease(p.pool, def->portSlots);
    return HQ_OK;
  }
  void* smaller = p.pool->hqPoolRealloc(def->portSlots, uint64_t(kept) * sizeof(ServerPortSlot), 0);
  if (!smaller) return giveUp(p, HQ_E_NOMEM);
  def->portSlots = static_cast<ServerPortSlot*>(smaller);
  return HQ_OK;
}

// Steps 6 to 19, once the attribute pass accepted the definition.
Status finish(Parse& p) {
  ServerDef* def = p.def;
  if (!(def->flags & SHTC_SD_HAS_COMMAND)) {
    p.logServer(LOG_WARN, SHTC_MSG_SERVERDEF_233);
    return giveUp(p, HQ_OK);
  }
  releaseCommands(p.pool, def);
  if (def->objectServerParms) {
    Status status = shtcServerOptionsCheck(p.config, def);
    // The refusal code reaches the caller only on an update; for a new record giveUp answers 0.
    if (status) return giveUp(p, status == HQ_E_NOMEM ? status : HQ_E_SERVER_OPTIONS_REFUSED);
  }
  decideClients(p);
  if (!admitToPort(p)) return giveUp(p, HQ_OK);
  // Must see the record before shtcServerLaunchIdentity works the new login into it.
  if (p.update) shtcServerLoginChanged(def, p.login);
  if (def->flags & SHTC_SD_HAS_LOGIN) {
    bool accepted = true;
    if (Status status = shtcServerLaunchIdentity(p.config, def, p.login, &accepted, p.sink)) {
      return status == HQ_E_NOMEM ? noMemory(p) : destroyRecord(p, status);
    }
    if (!accepted) return giveUp(p, HQ_OK);
  }
  if (Status status = encryptionTexts(p)) {
    hqSinkPostMsg(p.sink, HQ_SEV_ERROR, status);
    return destroyRecord(p, status);
  }
  if (upperCopy(p.pool, def->logicalServerName, def->logicalServerNameLength, &def->logicalServerNameUpper,
                &def->logicalServerNameUpperLength) ||
      upperCopy(p.pool, def->name, def->nameLength, &def->nameUpper, &def->nameUpperLength))
    return noMemory(p);
  if (p.port) {
    bool refused = false;
    if (Status status = linkToPort(p, &refused)) return status;
    if (refused) return giveUp(p, HQ_OK);
  }
  // Comes after the port was joined, so giving up here also takes a new record off the port again.
  if (Status status = makeCommand(p)) return status == HQ_E_NOMEM && !p.newCommand ? noMemory(p) : giveUp(p, status);
  if (p.port)
    HQ_LOG_MSG(p.logger, LOG_TRACE, SHTC_MSG_SERVERDEF_23C, p.nameLength(), p.name(), int(p.group->nameLength),
               p.group->name ? p.group->name : u"", uint32_t(p.port->port));
  // The status alone is not enough: for a new record without a launch service giveUp answers 0
  // although the record is destroyed, so ended is tested as well.
  if (Status status = makeLaunchService(p); status || p.ended) return status;
  if (p.update) return sweepSlots(p);
  return HQ_OK;
}

}  // namespace

// inout must point to a pointer: null in it asks for a new record, otherwise that record is worked
// on. Afterwards it holds the record or null. A 0 therefore does not mean accepted: a refused new
// definition gives 0 with null in inout, so callers have to look at both.
Status shtcServerDefParse(HatcherConfig* config, ListenPort* port, const TypedOptionGroup* group,
                          const TypedOption* nameOption, int32_t localeIndex, ServerDef** inout, uint8_t update,
                          uint8_t noListen, StatusSink* sink) {
  HatcherState* state = config->hatcher;
  Parse p{.config = config, .state = state, .port = port, .group = group, .localeIndex = localeIndex,
          .def = *inout, .update = update, .noListen = noListen, .sink = sink, .logger = state->logger,
          .pool = config->pool};
  Status status = startRecord(p, nameOption);
  // Three things end the pass: a failed start, an ended parse and done. A refusal can carry status
  // 0, so finish is reached only when ended is also false.
  for (int32_t i = 0; status == HQ_OK && !p.ended && i < group->entryCount; ++i) {
    bool done = false;
    status = takeAttribute(p, group->entries[i], &done);
    if (done) break;
  }
  if (status == HQ_OK && !p.ended) status = checkKind(p) ? finish(p) : giveUp(p, HQ_OK);
  *inout = p.def;
  return status;
}

}  // namespace hq

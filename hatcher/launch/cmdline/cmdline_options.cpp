// The standard options and the server parameters of a launched server's command line.
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_list.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/cmdline/cmdline.h"
#include "hatcher/launch/launch_service.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/rux.h"
#include "hq/text.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// Adds options in order; the first failure sticks and later adds do nothing.
class Adder {
 public:
  Adder(OptionList* list, const char16_t* group) : list_(list), group_(group) {}
  // A null value adds a bare name such as "spawned". A value given without a length is measured
  // here, so callers with a zero-terminated literal can leave the length out, while texts with a
  // stored length pass it along.
  void add(const char16_t* name, const char16_t* value = nullptr, uint64_t length = 0) {
    if (status_ != HQ_OK) return;
    status_ = shtcOptionSet(list_, name, textLength(name), group_, 0, 0, value,
                            static_cast<uint32_t>(value && !length ? textLength(value) : length));
  }
  // Digits come out lowest first and are then turned round: 8581 is collected as 1, 8, 5, 8 and
  // written as "8581". The do loop runs at least once, so 0 gives "0" and not an empty text. The
  // largest uint64_t has 20 digits, which fits the 24 places.
  void number(const char16_t* name, uint64_t value) {
    char16_t digits[24];
    uint32_t length = 0;
    char16_t reversed[24];
    do reversed[length++] = u'0' + value % 10; while ((value /= 10) != 0);
    for (uint32_t i = 0; i < length; ++i) digits[i] = reversed[length - 1 - i];
    add(name, digits, length);
  }
  // Records a refusal decided outside the option list. An earlier failure is kept, so status()
  // reports the first cause.
  void fail(Status status) {
    if (status_ == HQ_OK) status_ = status;
  }
  Status status() const { return status_; }

 private:
  OptionList* list_;
  const char16_t* group_;
  Status status_ = HQ_OK;
};

// The caller either passes a list to extend or a null *list to have one made; a null list pointer
// itself is refused.
Status withList(LaunchService* service, OptionList** list, uint32_t listFlags,
                Status (*fill)(LaunchService*, ChildRec*, OptionList*), ChildRec* child) {
  if (!list) return HQ_E_INVALID_ARG;
  bool made = !*list;
  if (made && !(*list = shtcOptionListCreate(service->configuration(), listFlags, 0)))
    return HQ_E_NOMEM;
  Status status = fill(service, child, *list);
  // Only a list made here is destroyed, and *list goes back to null so that the caller does not
  // free it again. A caller's own list survives a failure with whatever was added before it.
  if (status != HQ_OK && made) {
    shtcOptionListDestroy(*list);
    *list = nullptr;
  }
  return status;
}

// The signs are tested before the casts: a major of -1 would otherwise become 4294967295 and pass
// as a very new release.
bool fipsCapable(const ServerDef* def) {
  return def->major >= 0 && def->minor >= 0 &&
         RuxRelease{uint32_t(def->major), uint32_t(def->minor)}.atLeast(kRuxFipsRelease);
}

void addTls(Adder& add, const SslOptions& tls) {
  const struct {
    const char16_t* name;
    const char16_t* text;
    uint64_t length;
  } texts[] = {{u"SSLCERTLOC", tls.certLocation, tls.certLocationLength},
               {u"SSLPVTKEYLOC", tls.privateKeyLocation, tls.privateKeyLocationLength},
               {u"SSLCALISTLOC", tls.caListLocation, tls.caListLocationLength},
               {u"SSLCERTISS", tls.certIssuer, tls.certIssuerLength},
               {u"SSLCERTSERIAL", tls.certSerial, tls.certSerialLength},
               {u"SSLCERTSUBJ", tls.certSubject, tls.certSubjectLength}};
  // A null text means the setting is absent and its option is left out.
  for (const auto& text : texts)
    if (text.text) add.add(text.name, text.text, text.length);
  if (tls.clientAuth) add.add(u"SSLCLIENTAUTH");
  if (tls.crlCheck) add.add(u"SSLCRLCHECK");
  if (tls.crlLocation) add.add(u"SSLCRLLOC", tls.crlLocation, tls.crlLocationLength);
  if (tls.pkcs12Location) add.add(u"SSLPKCS12LOC", tls.pkcs12Location, tls.pkcs12LocationLength);
}

Status fillStandard(LaunchService* service, ChildRec*, OptionList* list) {
  HatcherConfig* config = service->configuration();
  HatcherState* state = config->hatcher;
  ServerDef* def = service->definition();
  bool plainOptions = !(def->logicalServer && def->logicalServer->noStandardOptions);
  Adder add(list, SHTC_GROUP_STANDARD);
  if (plainOptions) add.add(u"nologo");
  if (plainOptions && !state->keepTerminal) add.add(u"noterminal");
  if (config->authDomain) add.add(u"authproviderdomain", config->authDomain, config->authDomainLength);
  if (plainOptions && state->noXcmd && !def->allowXcmd) add.add(u"noxcmd");
  if (config->sslOptions) add.add(u"netencryptalgorithm", u"SSL");
  // This sets the same option name again after SSL, so the definition's algorithm comes last. With
  // encryptFips on it is not set, and SSL stays.
  if (!state->encryptFips && def->algorithmText)
    add.add(u"netencryptalgorithm", def->algorithmText, def->algorithmTextLength);
  // A server below the FIPS release is still launched: it goes without the option, and the message
  // names it and its version.
  if (state->encryptFips && fipsCapable(def)) add.add(u"encryptfips");
  else if (state->encryptFips)
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_SSL_OPTION, static_cast<int>(def->nameLength),
               def->name, static_cast<int>(def->idLength), def->id, def->major, def->minor);
  if (config->sslOptions) addTls(add, *config->sslOptions);
  return add.status();
}

// A value that cannot end the single quotes of the joined parameters or split a word.
bool safeValue(const char16_t* value, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i)
    if (value[i] == u'\'' || value[i] < 0x20 || value[i] == 0x7f) return false;
  return true;
}

// A refused value ends up in the same sticky status as a failed add, so the fill functions need no
// check after each call and report it at their end.
void addChecked(Adder& add, const char16_t* name, const char16_t* value, uint64_t length) {
  if (!safeValue(value, length)) return add.fail(SHTC_E_LAUNCH_TEXT);
  add.add(name, value, length);
}

const char16_t* exposure(int32_t setting) {
  return setting == 1 ? u"credentials" : setting == 2 ? u"everything" : u"none";
}

// The order of the adds is the order of the parameters in the joined text. The child must be set,
// since its id is read without a check.
Status fillParms(LaunchService* service, ChildRec* child, OptionList* list) {
  HatcherConfig* config = service->configuration();
  HatcherState* state = config->hatcher;
  ServerDef* def = service->definition();
  LogicalServerDef* logical = def->logicalServer;
  Adder add(list, nullptr);
  add.add(u"protocol", u"bridge");
  add.add(u"spawned");
  add.number(u"spp", state->callbackPort);
  add.number(u"cid", child->childId);
  // A logical server with a resource of its own suppresses dnsmatch, even when the state has one.
  if (state->dnsMatch && !(logical && logical->resource))
    addChecked(add, u"dnsmatch", state->dnsMatch, state->dnsMatchLength);
  if (state->dnsName) addChecked(add, u"dnsname", state->dnsName, state->dnsNameLength);
  if (config->portBankCount > 0) add.add(u"pb");
  if (child->resourceText) addChecked(add, u"resource", child->resourceText, child->resourceLength);
  if (config->sslOptions && state->hostName)
    addChecked(add, u"sph", state->hostName, state->hostNameLength);
  if (def->classId) addChecked(add, u"classfactory", def->classId, textLength(def->classId));
  if (state->sourceKind == SHTC_SOURCE_METADATA_DEFAULT || state->sourceKind == SHTC_SOURCE_METADATA) {
    // An id of A1.B2 gives "KVTOBJ:SERVERCOMPONENT/A1.B2". The id is checked together with its
    // prefix.
    std::u16string server = u"KVTOBJ:SERVERCOMPONENT/";
    server.append(def->id, def->idLength);
    addChecked(add, u"server", server.data(), server.size());
  }
  // This parameter is present at every launch: a setting other than 1 or 2 is sent as "none".
  add.add(u"cel", exposure(def->credentialExposure));
  if (logical && logical->isLoadBalanced) add.add(u"lb");
  if (def->allowReconnect) add.add(u"recon");
  if (logical && logical->gridLaunch) add.add(u"grid");
  return add.status();
}

}  // namespace

// The null child is fine here because fillStandard does not read it.
Status shtcCmdLineStdOptions(LaunchService* service, OptionList** list) {
  return withList(service, list, 0, fillStandard, nullptr);
}

Status shtcCmdLineServerParms(LaunchService* service, ChildRec* child, OptionList** list) {
  return withList(service, list, 0, fillParms, child);
}

}  // namespace hq

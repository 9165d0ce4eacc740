/*
 * Builds the one HatcherState the Server Hatcher works from and publishes its address as a kernel
 * named value. Preparation makes the kernel objects, then sets the configuration source, the
 * secrets, the extensions and the metadata server, and publishes last, so that the name does not
 * lead to a half-filled state. The state borrows pointers into strings this object owns, so those
 * strings must stay unchanged while it is in use. Each failing step reports its own reason, and
 * the destructor undoes whatever had been done by then.
 */
#include "platform/host/host_state.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "hatcher/config/build/operator_password.h"
#include "hatcher/core/start/config_load.h"
#include "hq/rux.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/host/counter_items.h"
#include "platform/host/host_refusal.h"
#include "platform/host/metadata_server.h"
#include "platform/host/secret_source.h"
#include "platform/kernel/module_folder.h"

namespace hq {
namespace {

template <class Extension>
void release(Extension*& extension) {
  // Null is accepted, since a failed preparation can leave an extension unloaded.
  if (extension) extension->release();
  extension = nullptr;
}

// Always false. The reason comes after the log records of the failure: the kernel's
// log writer may still hold them.
bool refuse(const std::string& what, const std::string& detail = {}) {
  refuseHosting("srvhatch", what.c_str(), detail);
  return false;
}

bool refuse(const char* what, Status status) {
  // Room for "0x", eight hex digits and the terminator; a status of 5 reads "0x00000005".
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", status);
  return refuse(what, code);
}

// Why the extension did not load: a folder or file that is missing is named with the way to
// name another; anything else the loader's log line says.
std::string extensionMissingText(const char* name) {
  ModuleFolder folder = findModuleFolder({});
  // F_OK asks only whether the file exists. If it does, the load failed for another reason, which
  // the loader has logged.
  if (!folder.resolved.empty() && access((folder.resolved + "/lib" + name + ".so").c_str(), F_OK) == 0)
    return "the log's Kernel.Loader line says why";
  return moduleMissingText(folder, name);
}

// The text is appended, so the target has to be empty beforehand. A failure is already reported
// here, and callers just return false.
bool widen(const char* what, const std::string& text, std::u16string* out) {
  if (fileio::appendUtf16FromUtf8(text, *out)) return true;
  return refuse(std::string("the ") + what + " is not UTF-8 text");
}

}  // namespace

// Everything that leads others to this object is withdrawn first: the identity service is a
// member, and the published address points into it. Only then is the bind password wiped and are
// the extensions, the locks and finally the pool given up. The two flags limit the removal to
// named values this object did set.
HostState::~HostState() {
  kernel_->setIdentityService(nullptr);
  if (published_) kernel_->hqNamedValueRemove(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH);
  if (operatorPasswordSet_)
    kernel_->hqNamedValueRemove(SHTC_DEFAULT_OPERATOR_PASSWORD, SHTC_DEFAULT_OPERATOR_PASSWORD_LENGTH);
  wipeSecret(bindPassword_);
  release(state_.listener);
  release(state_.serverRuntime);
  if (state_.configLock) state_.configLock->release();
  if (state_.refreshGate) state_.refreshGate->release();
  if (state_.pool) state_.pool->hqPoolDestroy();
}

// The host names go to the runtime before any context is bound, so that every session reports them.
bool HostState::setHostNames(RuxExtension* rux, const HostOptions& options) {
  RuxSessionSettings settings;
  // Each name is converted in place in the list; one that is not UTF-8 fails the whole step before
  // the runtime is given anything.
  for (const std::string& name : options.hostNames) {
    settings.hostNames.emplace_back();
    if (!widen("host name", name, &settings.hostNames.back())) return false;
  }
  Status status = rux->setSessionSettings(settings);
  return status == HQ_OK || refuse("the host names cannot be given to the Rux runtime", status);
}

// The listener and server-runtime references are kept until the destructor. The one on hqruxen is
// needed only to fetch the statistics and hand over the host names, and is released here.
bool HostState::loadExtensions(const HostOptions& options) {
  state_.listener = static_cast<ListenerService*>(kernel_->hqExtLoad(u"hqruxsam", 8, state_.sink));
  state_.serverRuntime = kernel_->hqExtLoad(u"hqruxpeb", 8, state_.sink);
  auto* rux = static_cast<RuxExtension*>(kernel_->hqExtLoad(u"hqruxen", 7, state_.sink));
  bool named = false;
  if (rux) {
    state_.statistics = rux->statistics();
    named = setHostNames(rux, options);
    rux->release();
  }
  // setHostNames has already said why it failed, so no second message follows.
  if (rux && !named) return false;
  if (state_.listener && state_.serverRuntime && state_.statistics) return true;
  // Names the first one missing in this order; with hqruxsam and hqruxpeb both absent, only
  // hqruxsam is reported. hqruxen is also named when it loaded but gave no statistics.
  const char* missing = !state_.listener ? "hqruxsam" : !state_.serverRuntime ? "hqruxpeb" : "hqruxen";
  return refuse(std::string("the extension ") + missing + " cannot be loaded", extensionMissingText(missing));
}

bool HostState::setSource(const HostOptions& options) {
  // The metadata server wins over a directory URL, and the LDIF file is used when neither is
  // given.
  if (!options.metadata.address.empty()) {
    state_.sourceKind = SHTC_SOURCE_METADATA;
    if (!widen("metadata server address", options.metadata.address, &sourceText_)) return false;
  } else if (options.ldapUrl.empty()) {
    state_.sourceKind = SHTC_SOURCE_LDIF;
    if (!widen("configuration file name", options.ldif, &sourceText_)) return false;
  } else {
    state_.sourceKind = SHTC_SOURCE_LDAP_TEXT;
    if (!widen("directory URL", options.ldapUrl, &sourceText_)) return false;
  }
  state_.accessSecurity = options.accessSecurity ? 1 : 0;
  state_.encryptFips = options.encryptFips ? 1 : 0;
  // The pointer is taken only after the conversion, which may move the buffer. Lengths count
  // UTF-16 units, not bytes: "é.ldif" is seven bytes in UTF-8 but has length 6.
  state_.sourceText = sourceText_.data();
  state_.sourceTextLength = static_cast<int32_t>(sourceText_.size());
  if (!options.ldapBindName.empty()) {
    if (!widen("bind name", options.ldapBindName, &bindName_)) return false;
    state_.ldapBindName = bindName_.data();
    state_.ldapBindNameLength = static_cast<uint32_t>(bindName_.size());
  }
  // Without the option, the name fields and nameGiven keep their initial values.
  if (!options.name.empty()) {
    if (!widen("hatcher name", options.name, &name_)) return false;
    state_.hatcherName = name_.data();
    state_.hatcherNameLength = static_cast<int32_t>(name_.size());
    state_.nameGiven = 1;
  }
  if (!options.hostNameUpdate.empty()) {
    if (!widen("host-name update", options.hostNameUpdate, &hostNameUpdate_)) return false;
    state_.hostNameUpdate = hostNameUpdate_.data();
    state_.hostNameUpdateLength = static_cast<int32_t>(hostNameUpdate_.size());
  }
  return true;
}

bool HostState::takeSecrets(HostSecrets* secrets) {
  // The swap leaves the caller's bind password empty, as bindPassword_ holds nothing before the
  // first call.
  bindPassword_.swap(secrets->bindPassword);
  state_.ldapBindPassword = bindPassword_.empty() ? nullptr : bindPassword_.data();
  state_.ldapBindPasswordLength = static_cast<uint32_t>(bindPassword_.size());
  std::u16string& password = secrets->operatorPassword;
  // With no operator password the named value is not set, and the flag stays false so the
  // destructor does not remove it.
  if (password.empty()) return true;
  // The size is in bytes: a password of 8 units is passed as 16.
  Status status = kernel_->hqNamedValueSet(SHTC_DEFAULT_OPERATOR_PASSWORD, SHTC_DEFAULT_OPERATOR_PASSWORD_LENGTH, 1,
                                           HQ_NV_TEXT, password.data(), password.size() * sizeof(char16_t), 0, 0);
  // Wiped before the status is looked at, so the text goes whether or not the kernel took it.
  wipeSecret(password);
  operatorPasswordSet_ = status == HQ_OK;
  return operatorPasswordSet_ || refuse("the default operator password cannot be set", status);
}

bool HostState::setMetadataServer(const HostOptions& options, std::u16string& password) {
  std::string why;
  // No address counts as success; otherwise the reason from useMetadataServer becomes the whole
  // refusal text.
  return options.metadata.address.empty() || useMetadataServer(kernel_, options.metadata, password, &why) ||
         refuse(why);
}

bool HostState::prepare(const HostOptions& options, HostSecrets* secrets) {
  PoolAttrs poolAttrs;
  LockAttrs lockAttrs;
  state_.kernel = kernel_;
  state_.sink = kernel_->statusSink();
  state_.pool = kernel_->hqPoolCreate(&poolAttrs, state_.sink, "Srvhatch state pool");
  state_.logger = kernel_->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17);
  state_.configLock = kernel_->hqLockCreate(&lockAttrs, state_.sink, "Srvhatch configuration");
  state_.refreshGate = kernel_->hqLockCreate(&lockAttrs, state_.sink, "Srvhatch refresh gate");
  // One check covers all four; those that were made are given back by the destructor.
  if (!state_.pool || !state_.logger || !state_.configLock || !state_.refreshGate)
    return refuse("the kernel cannot make the state's pool, logger or locks");
  state_.hostProgram = &services_;
  // std::stoul throws on text that does not start with a number, so the option must be numeric by
  // now. An empty option keeps the default.
  if (!options.operatorLoginGrace.empty()) state_.operatorLoginGrace = std::stoul(options.operatorLoginGrace);
  if (!options.operatorLoginWaiting.empty())
    state_.operatorLoginWaiting = std::stoul(options.operatorLoginWaiting);
  state_.sockets = &sockets_;
  state_.security = &identity_;
  kernel_->setIdentityService(&identity_);
  // The order matters: the metadata server is named to the runtime only after loadExtensions has
  // loaded it, and the first failure stops the rest.
  if (!setSource(options) || !takeSecrets(secrets) || !loadExtensions(options) ||
      !setMetadataServer(options, secrets->metadataPassword))
    return false;
  hostCounterItemsFill(&state_);
  HatcherState* address = &state_;
  // The value is the address of state_, sized as a pointer and not as the struct, so this object
  // must not move or go while the name stands.
  Status status = kernel_->hqNamedValueSet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, 1,
                                           HQ_NV_POINTER, address, sizeof address, 0, 0);
  published_ = status == HQ_OK;
  return published_ || refuse("the state cannot be published", status);
}

}  // namespace hq

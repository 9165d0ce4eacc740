// The metadata connection of a server launched from a metadata configuration: where the metadata
// server is, on the command line, and the one-time login made for the launch user, in the
// environment only (every local user can read a command line).
#include <string.h>

#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_list.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/launching/client_identity.h"
#include "hatcher/launch/cmdline/cmdline.h"
#include "hatcher/launch/launch_service.h"
#include "hq/rux.h"
#include "platform/rux/metadata/metadata_address.h"
#include "runtime/frame/log.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

Status setStandard(OptionList* list, const char16_t* name, std::u16string_view value) {
  return shtcOptionSet(list, name, static_cast<uint32_t>(std::char_traits<char16_t>::length(name)),
                       SHTC_GROUP_STANDARD, 0, 0, value.data(), static_cast<uint32_t>(value.size()));
}

// The address srvhatch reaches the metadata server at: a TLS one as host and port, a local socket
// as its address text, which a server on this machine reaches the same way.
Status addServerAddress(const HatcherState* state, OptionList* cmd) {
  std::u16string_view address(state->sourceText ? state->sourceText : u"",
                              static_cast<size_t>(state->sourceTextLength));
  std::string narrow;
  for (char16_t unit : address) narrow.push_back(unit < 0x80 ? char(unit) : '?');
  rux::MetadataAddress parsed;
  std::string why;
  if (!rux::parseMetadataAddress(narrow, &parsed, &why) || !parsed.tls)
    return setStandard(cmd, u"metaserver", address);
  Status status = setStandard(cmd, u"metaserver", std::u16string(parsed.host.begin(), parsed.host.end()));
  if (status != HQ_OK) return status;
  return setStandard(cmd, u"metaport", std::u16string(parsed.port.begin(), parsed.port.end()));
}

Status addRepository(const HatcherConfig* config, OptionList* cmd) {
  const RuxString* repository = config->metadataRepository;
  if (!repository || repository->units() == 0) return HQ_OK;
  return setStandard(cmd, u"metarepository", {repository->text(), repository->units()});
}

void freeWiped(CallCtx* ctx, RuxString* text) {
  if (!text) return;
  explicit_bzero(text->text(), text->units() * sizeof(char16_t));
  hqRuxFreeString(ctx, text);
}

}  // namespace

Status shtcCmdLineMetaOptions(LaunchService* service, CallCtx* ctx, const char16_t* user,
                              OptionList** cmd, OptionList** env) {
  if (!cmd || !env) return HQ_E_INVALID_ARG;
  HatcherConfig* config = service->configuration();
  HatcherState* state = config->hatcher;
  RuxString* loginUser = nullptr;
  RuxString* password = nullptr;
  Status status = shtcResolveClientIdentity(config, ctx, user, 0, &loginUser, &password);
  if (status != HQ_OK) {
    HQ_LOG_TEXT(state->logger, LOG_DEBUG,
                "The attempt to generate credentials for the launch of this server has failed.");
    return status;
  }
  if (!*cmd && !(*cmd = shtcOptionListCreate(config, 0, 0))) status = HQ_E_NOMEM;
  if (status == HQ_OK && !*env && !(*env = shtcOptionListCreate(config, SHTC_OPTLIST_UPPER_NAMES, 2)))
    status = HQ_E_NOMEM;
  if (status == HQ_OK) status = addServerAddress(state, *cmd);
  if (status == HQ_OK) status = addRepository(config, *cmd);
  if (status == HQ_OK && loginUser && password)
    status = shtcOptionSet(*env, u"metauser", 8, nullptr, 0, SHTC_OPT_QUOTE, loginUser->text(),
                           loginUser->units());
  if (status == HQ_OK && loginUser && password)
    status = shtcOptionSet(*env, u"metapass", 8, nullptr, 0, SHTC_OPT_SECRET, password->text(),
                           password->units());
  freeWiped(ctx, loginUser);
  freeWiped(ctx, password);
  return status;
}

}  // namespace hq

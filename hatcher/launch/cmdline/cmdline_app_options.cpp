// Options kept in the metadata server for the application a client runs: found by the client's
// application name and added to its server's command line. Every way this lookup can fail is said
// at DEBUG and the launch goes on without them.
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/option_list.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/cmdline/cmdline.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/launch_service.h"
#include "hq/rux_metadata.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

constexpr char16_t kPropertyType[] = u"Property";

void skipped(Logger* logger, const char* what) {
  HQ_LOG_TEXT(logger, LOG_DEBUG,
              "Application-specific option lookup %hs, continuing on without application-specific "
              "options.", what);
}

// The options text of the application, or empty when it keeps none or the lookup failed (said).
std::u16string findOptions(HatcherConfig* config, std::u16string_view application, uint32_t client) {
  Logger* logger = config->hatcher->logger;
  RuxFactoryCell cell = shtcMetadataFactoryCell(config);
  BoundCallCtx bound(&cell);
  CallCtx* ctx = bound.get();
  RuxMetadataInterface* iface = nullptr;
  if (bound.status() != HQ_OK || ctx->ctxOps->metadataInterface(ctx, &kRuxMetadataIid, &iface, 0) != HQ_OK ||
      !iface) {
    skipped(logger, "failed to connect to metadata");
    return {};
  }
  iface->release(ctx, 0);  // the query takes it again
  HQ_LOG_TEXT(logger, LOG_DEBUG,
              "Application-specific option lookup searching for application named %.*s for client %u",
              int(application.size()), application.data(), client);
  MetadataQuery query;
  query.ctx = ctx;
  query.config = config;
  query.type = kPropertyType;
  const std::u16string text = shtcAppOptionsQuery(application);
  query.options = text;
  std::u16string answer, options;
  const MetadataQueryResult result = shtcMetadataQueryText(query, &answer);
  if (result.step == MetadataQueryResult::kInterface) skipped(logger, "failed to connect to metadata");
  else if (result.step != MetadataQueryResult::kDone) skipped(logger, "failed to query metadata");
  else if (!shtcAppOptionsRead(answer, &options)) skipped(logger, "failed to process metadata");
  else if (options.empty()) skipped(logger, "could not find any options for this application");
  return options;
}

}  // namespace

Status shtcCmdLineAppOptions(LaunchService* service, ChildRec* child, OptionList* cmd) {
  HatcherConfig* config = service->configuration();
  HatcherState* state = config->hatcher;
  if (state->sourceKind != SHTC_SOURCE_METADATA || !child->connection) return HQ_OK;
  const uint32_t client = child->connection->clientNumber();
  uint32_t length = 0;
  const char16_t* name = child->connection->applicationName(&length);
  if (!name || length == 0) {
    HQ_LOG_TEXT(state->logger, LOG_DEBUG,
                "Application-specific option lookup skipped because no application name is "
                "provided for client %u.", client);
    return HQ_OK;
  }
  const std::u16string_view application(name, length);
  // The name is the client's: one that would change the search expression is never put into it.
  if (!shtcMetadataNameSafe(application)) {
    skipped(state->logger, "refused an application name holding ' \" < & or ]");
    return HQ_OK;
  }
  const std::u16string options = findOptions(config, application, client);
  if (options.empty()) return HQ_OK;
  // Parsed apart first, so that options that do not parse leave the line as it was.
  OptionList* trial = shtcOptionListCreate(config, 0, 0);
  if (!trial) return HQ_E_NOMEM;
  const auto parse = [&](OptionList* list) {
    return shtcOptionParse(list, options.data(), uint32_t(options.size()), SHTC_GROUP_APPLICATION,
                           0, 0);
  };
  Status status = parse(trial);
  shtcOptionListDestroy(trial);
  if (status == HQ_OK) status = parse(cmd);
  if (status == HQ_E_NOMEM) return status;
  if (status != HQ_OK)
    HQ_LOG_TEXT(state->logger, LOG_DEBUG,
                "Application-specific option lookup could not add options found to command line, "
                "continuing without application-specific options.");
  return HQ_OK;
}

}  // namespace hq

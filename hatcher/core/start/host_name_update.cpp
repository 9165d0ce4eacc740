#include "hatcher/core/start/host_name_update.h"

#include <string_view>

#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/config_load.h"
#include "hq/rux_metadata.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// What the update looks for: the logical server, the server's name (when one was given) and the
// hatcher's name; and the services and host it works with.
struct UpdateRequest {
  HatcherState* state;
  CallCtx* context;
  RuxMetadataObjects* objects;
  int32_t update;
  std::u16string_view logicalServer;
  std::u16string_view server;
  bool serverGiven;
};

UpdateRequest split(HatcherState* state, CallCtx* context, RuxMetadataObjects* objects) {
  std::u16string_view text(state->hostNameUpdate, size_t(state->hostNameUpdateLength));
  size_t slash = text.find(u'/');
  UpdateRequest request{state, context, objects, 0, text, {}, slash != text.npos};
  if (request.serverGiven) {
    request.logicalServer = text.substr(0, slash);
    request.server = text.substr(slash + 1);
  }
  return request;
}

// An item's Name, without regard to case, equal to `name`.
bool named(const UpdateRequest& request, RuxMetadataItem* item, std::u16string_view name) {
  RuxMetadataValue* value = nullptr;
  if (request.objects->attribute(request.context, item, u"Name", 4, &value) != HQ_OK) return false;
  bool equal = hqStrEqualNoCase16(value->text, value->length, name.data(), name.size()) != 0;
  request.objects->releaseValue(request.context, value);
  return equal;
}

// The primary host name as `item`'s HostName, logged first as `what` names it.
Status setHostName(const UpdateRequest& request, RuxMetadataItem* item, const char16_t* what) {
  HatcherState* state = request.state;
  RuxMetadataValue* name = nullptr;
  if (Status status = request.objects->attribute(request.context, item, u"Name", 4, &name)) return status;
  HQ_LOG_TEXT(state->logger, LOG_DEBUG, "Updating %s %.*s with hostname %.*s", what,
              int(name->length), name->text, state->hostNameLengths[0], state->hostNames[0]);
  request.objects->releaseValue(request.context, name);
  return request.objects->setAttribute(request.context, request.update, item, u"HostName", 8,
                                       state->hostNames[0], uint32_t(state->hostNameLengths[0]));
}

// Whether `component` is the server asked for: it names this hatcher among the components it uses
// (the first such user, in *user) and, when a server name was given, has that name. A component
// whose users cannot be read is logged at DEBUG and is not it.
bool isMatch(const UpdateRequest& request, RuxMetadataItem* component, RuxMetadataItem** read,
             RuxMetadataItem** user) {
  HatcherState* state = request.state;
  RuxMetadataValue* id = nullptr;
  Status status = request.objects->attribute(request.context, component, u"Id", 2, &id);
  if (status == HQ_OK) {
    // The association's items carry no associations of their own: the server is read whole.
    status = request.objects->getObject(request.context, u"ServerComponent", 15, id->text,
                                        id->length, read);
    request.objects->releaseValue(request.context, id);
  }
  RuxMetadataItem* users = nullptr;
  if (status == HQ_OK)
    status = request.objects->association(request.context, *read, u"UsingComponents", 15, &users);
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_DEBUG, status);
    return false;
  }
  std::u16string_view hatcher(state->hatcherName, size_t(state->hatcherNameLength));
  RuxMetadataItem** link = &users;
  while (*link && !named(request, *link, hatcher)) link = &(*link)->next;
  *user = *link;
  if (*user) {
    *link = (*user)->next;  // the user leaves the list, which is released here
    (*user)->next = nullptr;
  }
  request.objects->releaseObject(request.context, users);
  return *user && (!request.serverGiven || named(request, *read, request.server));
}

// Finds the server among the logical server's components and sets the two host names.
Status updateMatch(const UpdateRequest& request, RuxMetadataItem* components) {
  for (RuxMetadataItem* component = components; component; component = component->next) {
    RuxMetadataItem* read = nullptr;
    RuxMetadataItem* user = nullptr;
    bool match = isMatch(request, component, &read, &user);
    Status status = SHTC_E_START_256;
    if (match) {
      status = setHostName(request, read, u"server");
      if (status == HQ_OK) status = setHostName(request, user, u"hatcher");
    }
    request.objects->releaseObject(request.context, user);
    request.objects->releaseObject(request.context, read);
    if (match) return status;
  }
  return SHTC_E_START_256;
}

Status updateLogicalServer(const UpdateRequest& request) {
  Logger* logger = request.state->logger;
  RuxMetadataItem* logical = nullptr;
  Status status = request.objects->findObject(request.context, u"LogicalServer", 13,
                                              request.logicalServer.data(),
                                              uint32_t(request.logicalServer.size()), &logical);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(logger, LOG_ERROR, status);
    return SHTC_E_START_254;
  }
  RuxMetadataItem* components = nullptr;
  status = request.objects->association(request.context, logical, u"UsingComponents", 15, &components);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(logger, LOG_ERROR, status);
    status = SHTC_E_START_255;
  } else {
    status = components ? updateMatch(request, components) : SHTC_E_START_256;
  }
  request.objects->releaseObject(request.context, components);
  request.objects->releaseObject(request.context, logical);
  return status;
}

}  // namespace

Status shtcHostNameUpdate(HatcherState* state, CallCtx* context) {
  if (!state->hostNameUpdate) return HQ_OK;
  if (!state->hatcherName || state->sourceKind != SHTC_SOURCE_METADATA) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_MSG_START_253);
    return SHTC_MSG_START_253;
  }
  RuxMetadataObjects* objects = context->session ? context->session->metadataObjects() : nullptr;
  UpdateRequest request = split(state, context, objects);
  Status status = objects ? objects->beginUpdate(context, &request.update) : HQ_E_NOT_SUPPORTED;
  if (status == HQ_OK) {
    status = updateLogicalServer(request);
    // Both host names or neither: a failure drops what was set.
    Status ended = objects->endUpdate(context, request.update, status == HQ_OK);
    if (status == HQ_OK) status = ended;
  }
  if (status != HQ_OK) HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
  return status;
}

}  // namespace hq

// The Extensions query: whether the metadata server lists a GridLaunch extension for a logical
// server whose algorithm is the grid's but whose own attributes do not say so.
#include <new>
#include <string_view>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/unicode/case_map.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// Asks the metadata server for one logical server object by id and walks its Extensions until an
// item named GridLaunch settles the answer. The entry point at the end binds a call context on its
// own stack, takes the metadata interface from its session and lends both to a short-lived reader
// object. The flag is only ever set to 1, never cleared, so the caller must initialise it. A
// failure to list the extensions or to read the deciding value leaves the status at HQ_OK.
bool equalsNoCase(const RuxMetadataValue* value, const char16_t* text) {
  return value && value->text && hqStrEqualNoCase16(value->text, value->length, text, textLength(text));
}

// One read: begin, the logical server object, its Extensions, end. Everything read is given
// back before it returns.
class Extensions {
 public:
  Extensions(LogicalServerDef* logicalServer, CallCtx* ctx, RuxMetadataObjects* objects, Logger* logger)
      : ls_(logicalServer), ctx_(ctx), objects_(objects), logger_(logger) {}

  // When begin fails, nothing is open and end is not called; after it succeeds, every path runs
  // down to end.
  Status read(uint8_t* gridLaunch) {
    if (Status status = objects_->begin(ctx_)) return post(status);
    RuxMetadataItem* object = nullptr;
    Status status = objects_->getObject(ctx_, u"LogicalServer", 13, ls_->id, uint32_t(ls_->idLength), &object);
    // A call can succeed and still give no object. Turning that into an error keeps the block
    // below, with its release, to a non-null object.
    if (status == HQ_OK && !object) status = HQ_E_METADATA_NOT_FOUND;
    if (status == HQ_OK) {
      RuxMetadataItem* list = nullptr;
      // An object without extensions is simply not launched on the grid.
      if (objects_->association(ctx_, object, u"Extensions", 10, &list) == HQ_OK) {
        status = scan(list, gridLaunch);
        if (list) objects_->releaseObject(ctx_, list);
      }
      objects_->releaseObject(ctx_, object);
    }
    if (status != HQ_OK) post(status);
    objects_->end(ctx_);
    return status;
  }

 private:
  Status post(Status status) {
    hqSinkPostMsg(ctx_->sink, HQ_SEV_ERROR, status);
    return status;
  }

  // The first GridLaunch item decides and later ones are not looked at: with values No and then
  // Yes, the flag stays as it was. An item without a name met before it fails the whole read. A
  // null list gives HQ_OK.
  Status scan(RuxMetadataItem* list, uint8_t* gridLaunch) {
    for (RuxMetadataItem* item = list; item; item = item->next) {
      RuxMetadataValue* name = nullptr;
      Status status = objects_->attribute(ctx_, item, u"Name", 4, &name);
      if (status == HQ_OK && !name) status = HQ_E_METADATA_NOT_FOUND;
      if (status != HQ_OK) return status;
      bool isGridLaunch = equalsNoCase(name, u"GridLaunch");
      objects_->releaseValue(ctx_, name);
      if (!isGridLaunch) continue;
      decide(item, gridLaunch);
      return HQ_OK;
    }
    return HQ_OK;
  }

  void decide(RuxMetadataItem* item, uint8_t* gridLaunch) {
    RuxMetadataValue* value = nullptr;
    if (objects_->attribute(ctx_, item, u"Value", 5, &value) != HQ_OK || !value) {
      HQ_LOG_TEXT(logger_, LOG_DEBUG,
                  "Found GridLaunch Extension variable, disabling grid launch based on no value found.");
      return;
    }
    int length = int(value->length);
    const char16_t* text = value->text ? value->text : u"";
    if (equalsNoCase(value, u"True") || equalsNoCase(value, u"1") || equalsNoCase(value, u"Yes")) {
      HQ_LOG_TEXT(logger_, LOG_DEBUG,
                  "Found GridLaunch Extension variable, enabling grid launch based on value of %.*s",
                  length, text);
      *gridLaunch = 1;
    } else {
      HQ_LOG_TEXT(logger_, LOG_DEBUG,
                  "Found GridLaunch Extension variable, disabling grid launch based on value of %.*s",
                  length, text);
    }
    // Released only after logging, because text points into the value.
    objects_->releaseValue(ctx_, value);
  }

  LogicalServerDef* ls_;
  CallCtx* ctx_;
  RuxMetadataObjects* objects_;
  Logger* logger_;
};

}  // namespace

Status shtcLogicalServerExtensions(HatcherConfig* config, LogicalServerDef* logicalServer,
                                   uint8_t* gridLaunch) {
  HatcherState* state = config->hatcher;
  alignas(CallCtx) unsigned char storage[HQ_CALL_CTX_SIZE];
  CallCtx* ctx = new (storage) CallCtx{};
  RuxFactoryCell cell = shtcMetadataFactoryCell(config);
  if (Status status = hqRuxSessionBind(ctx, HQ_CALL_CTX_SIZE, &cell)) return status;
  RuxMetadataObjects* objects = ctx->session ? ctx->session->metadataObjects() : nullptr;
  // Stays the result when the bound context has no session or the session offers no metadata
  // interface.
  Status status = HQ_E_NOT_SUPPORTED;
  if (objects) status = Extensions(logicalServer, ctx, objects, state->logger).read(gridLaunch);
  else hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, status);
  hqRuxCtxEnd(ctx);
  return status;
}

}  // namespace hq

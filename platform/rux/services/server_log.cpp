/*
 * Connects the logger tree with its administrators. attach() makes the appender the tap of the
 * kernel's logger service, so records flow into its ring, and a view is opened on a filtered copy
 * of that ring. The level configuration is read from and written to the logger service of the
 * calling context's kernel, with a malformed configuration refused by a message that says why.
 */
#include "platform/rux/services/server_log.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hq/logger.h"
#include "hq/rux_runtime_classes.h"
#include "hq/text.h"
#include "platform/rux/classes/runtime_class.h"
#include "platform/rux/services/appender_view.h"
#include "platform/rux/services/call_failure.h"
#include "platform/rux/services/server_log_config.h"
#include "platform/rux/text_utf8.h"
#include "runtime/frame/shims.h"

namespace hq::rux {

namespace {

LoggerService* loggersOf(CallCtx* ctx) {
  return ctx && ctx->kernel ? ctx->kernel->loggerService() : nullptr;
}

// The refusal of a malformed configuration, its text naming the entry. The text lives on in the
// calling thread until its next refusal, long enough for the caller to read it.
Status refuseConfig(CallCtx* ctx, const std::string& why) {
  thread_local char16_t text[256];
  const StatusRow* row = statusRowFind(HQ_E_RUX_LOG_CONFIG);
  uint64_t length = 0;
  // With no call status to carry a message, the bare code is all that can be returned.
  if (!ctx || !ctx->callStatus) return HQ_E_RUX_LOG_CONFIG;
  // The formatter is offered 255 of the 256 units, which keeps one free for the terminator written
  // below. If formatting fails, the refusal goes out without the reason.
  if (hqFormat(ctx, row->text, textLength(row->text), text, std::size(text) - 1, &length,
               why.c_str()) != HQ_OK)
    return refuseCall(ctx, HQ_E_RUX_LOG_CONFIG);
  text[length] = u'\0';
  return ctx->callStatus->failCall(ctx, HQ_E_RUX_LOG_CONFIG, reinterpret_cast<uint64_t>(text), 1,
                                   0);
}

class OwnLevels final : public LoggerLevelVisitor {
 public:
  // A logger whose name is not valid UTF-8 is left out, and the remaining ones are still reported.
  void visit(const char* name, uint32_t level) override {
    std::u16string wide;
    if (utf8ToUtf16(name, &wide)) levels.push_back({std::move(wide), level});
  }
  std::vector<OwnLevel> levels;
};

}  // namespace

// The service is given the address of a member, so this object must outlive its use as the tap.
// Without a kernel or logger service nothing is attached and the appender stays empty.
void ServerLog::attach(HostKernel* kernel) {
  if (kernel && kernel->loggerService()) kernel->loggerService()->setTap(&appender_);
}

Status ServerLog::clearAppender(CompRef*, CallCtx*) {
  appender_.clear();
  return HQ_OK;
}

Status ServerLog::getAppenderView(CompRef*, CallCtx* ctx, RuxString* filter,
                                  RuxInterface** retval) {
  if (!retval) return refuseCall(ctx, HQ_E_INVALID_ARG);
  std::unique_ptr<std::vector<AppenderRecord>> records;
  try {
    // The view gets its own copy, so later records or a clearAppender do not change what it shows.
    records = std::make_unique<std::vector<AppenderRecord>>(
        appender_.snapshot(CategoryFilter::of(filter)));
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
  // The record only lends the pointer; the smart pointer stays the owner during creation. A null
  // field afterwards means the view has taken over, and only then is ownership let go, which
  // avoids both a double delete and a leak when creation fails early.
  AppenderViewInit record{records.get()};
  Status status = newRuntimeReference(ctx, kAppenderViewClass.clsid, &record,
                                      ruxclasses::kAppenderView, retval);
  if (!record.records) (void)records.release();  // the view took them
  return status == HQ_OK ? HQ_OK : refuseCall(ctx, status);
}

Status ServerLog::getStreamLogCfg(CompRef*, CallCtx* ctx, RuxArray** retval) {
  if (!retval) return refuseCall(ctx, HQ_E_INVALID_ARG);
  LoggerService* loggers = loggersOf(ctx);
  if (!loggers) return refuseCall(ctx, HQ_E_NOT_SUPPORTED);
  try {
    OwnLevels own;
    Status status = loggers->eachOwnLevel(own);
    if (status == HQ_OK) status = makeLogConfig(own.levels, retval);
    return status == HQ_OK ? HQ_OK : refuseCall(ctx, status);
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
}

Status ServerLog::setStreamLogCfg(CompRef*, CallCtx* ctx, RuxArray* logCfg) {
  LoggerService* loggers = loggersOf(ctx);
  if (!loggers) return refuseCall(ctx, HQ_E_NOT_SUPPORTED);
  try {
    std::vector<LevelChange> changes;
    std::string why;
    // The whole configuration is read before any level is set, so one malformed entry leaves all
    // levels as they were.
    if (readLogConfig(logCfg, &changes, &why) != HQ_OK) return refuseConfig(ctx, why);
    // These entries point into the strings held by `changes`, which must therefore stay alive and
    // unmodified until setLevels returns.
    std::vector<LoggerLevel> levels;
    for (const LevelChange& change : changes)
      levels.push_back({change.logger.data(), static_cast<uint32_t>(change.logger.size()),
                        change.level});
    Status status = loggers->setLevels(levels.data(), levels.size());
    return status == HQ_OK ? HQ_OK : refuseCall(ctx, status);
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
}

}  // namespace hq::rux

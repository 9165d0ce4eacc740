/*
 * Answers a fixed set of log records as four index-aligned arrays. init takes the record vector
 * over from the creator, once; call sends slot 0 to getRecords, which copies the records into
 * fresh runtime arrays at each call. The view never changes its records, so repeated calls give
 * the same answer.
 */
#include "platform/rux/services/appender_view.h"

#include <new>
#include <string>
#include <utility>

#include "platform/rux/runtime_memory.h"
#include "platform/rux/services/call_failure.h"
#include "platform/rux/services/filtered_list_arrays.h"
#include "platform/rux/services/server_log_config.h"

namespace hq::rux {

namespace {

Status makeTimes(const std::vector<AppenderRecord>& records, RuxArray** out) {
  Status status = makeArray(RUX_ARRAY_DATE_TIME, records.size(), out);
  if (status != HQ_OK) return status;
  auto* times = static_cast<double*>((*out)->elements);
  for (size_t i = 0; i < records.size(); ++i) times[i] = records[i].time;
  return HQ_OK;
}

}  // namespace

Status AppenderView::init(CallCtx*, void* record) {
  auto* init = static_cast<AppenderViewInit*>(record);
  // A second init is refused before anything is taken, so the records already held stay and the
  // new ones remain the creator's.
  if (!init || !init->records || records_) return HQ_E_INVALID_ARG;
  // Clearing the creator's pointer in the same step leaves the vector with one owner.
  records_.reset(std::exchange(init->records, nullptr));
  return HQ_OK;
}

Status AppenderView::call(CallCtx* ctx, size_t slot, ArgCell* cells) {
  if (slot == 0) return callSlot<kAppenderViewClass, 0>(this, &AppenderView::getRecords, ctx, cells);
  return HQ_E_RUX_NO_METHOD;
}

Status AppenderView::getRecords(CallCtx* ctx, RuxArray** times, RuxArray** levels,
                                RuxArray** loggers, RuxArray** messages) {
  if (!times || !levels || !loggers || !messages) return refuseCall(ctx, HQ_E_INVALID_ARG);
  std::vector<std::u16string> levelNames, loggerNames, texts;
  // Copying the texts can throw; the exception is turned into a status here, before any runtime
  // array exists.
  try {
    for (const AppenderRecord& record : *records_) {
      levelNames.emplace_back(levelName(record.level));
      loggerNames.push_back(record.logger);
      texts.push_back(record.message);
    }
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
  RuxArray* madeTimes = nullptr;
  RuxArray* madeLevels = nullptr;
  Status status = makeTimes(*records_, &madeTimes);
  if (status == HQ_OK) status = makeStringArray(levelNames, &madeLevels);
  // This comes last because it stores into loggers and messages itself, and only when both arrays
  // are made. Nothing after it can fail, which keeps the answer at four arrays or none.
  if (status == HQ_OK) status = makeStringArrays(loggerNames, texts, loggers, messages);
  if (status != HQ_OK) {
    // Either may still be null, which freeArray accepts.
    freeArray(madeTimes, true);
    freeArray(madeLevels, true);
    return refuseCall(ctx, status);
  }
  *times = madeTimes;
  *levels = madeLevels;
  return HQ_OK;
}

}  // namespace hq::rux

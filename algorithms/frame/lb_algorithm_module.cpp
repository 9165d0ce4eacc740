/*
 * Does the work behind the shared module entry: finding the processor, giving a new algorithm
 * object its identity and posting failures. The lookup has to come first, because the object is
 * allocated from the pool of the processor it returns. Lookup and fill post their own failures, so
 * after either one the entry only cleans up and returns null.
 */
#include "algorithms/frame/lb_algorithm_module.h"

#include <cstring>

#include "hq/kernel.h"
#include "runtime/frame/shims.h"

namespace hq {

void lbalgPostEntryFailure(ExtContext* context, Status code) {
  if (context->sink) hqSinkPostMsg(context->sink, 4, code);
}

LbProcessor* lbalgFindProcessor(ExtContext* context) {
  LbProcessor* processor = nullptr;
  uint64_t size = sizeof processor;
  Status status =
      context->kernel->hqNamedValueGet(u"LBPROCESSOR.HANDLE", 18, HQ_NV_POINTER, &processor, &size);
  // A lookup that succeeds with a null pointer becomes a failure here, since the processor is
  // dereferenced below.
  if (status == HQ_OK && !processor) status = HQ_E_VALUE_NOT_FOUND;
  if (status != HQ_OK) {
    lbalgPostEntryFailure(context, status);
    return nullptr;
  }
  // The processor never sets its error code; an algorithm still refuses one that has it.
  if (processor->errorCode != 0) {
    if (context->sink) hqSinkPostMsg(context->sink, 4, LB_E_PROCESSOR_UNUSABLE, processor->errorCode);
    return nullptr;
  }
  return processor;
}

bool lbalgFillAlgorithm(LbAlgorithm* algorithm, ExtContext* context, LbProcessor* processor,
                        const LbAlgorithmModule& module) {
  algorithm->processor = processor;
  // Only the pointer is kept, so the module's name must outlive the algorithm.
  algorithm->name = module.name.data();
  algorithm->nameLength = module.name.size();
  std::memcpy(algorithm->algorithmTag, module.tag, sizeof algorithm->algorithmTag);
  // Or-ed in, so that flags the object already carries survive.
  algorithm->flags |= module.flags;
  for (int i = 0; i < 3; ++i) algorithm->apiVersion[i] = module.apiVersion[i];
  LoggerService* loggers = context->kernel->loggerService();
  algorithm->logger = loggers ? loggers->hqLoggerByName(module.loggerName.data(),
                                                        static_cast<uint32_t>(module.loggerName.size()))
                              : nullptr;
  if (algorithm->logger) return true;
  lbalgPostEntryFailure(context, HQ_E_NOMEM);
  return false;
}

}  // namespace hq

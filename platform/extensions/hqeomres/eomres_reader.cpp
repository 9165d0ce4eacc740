/*
 * Takes a metadata server's UTF-16 answer through conversion to UTF-8, the XML reader, the group
 * planner and the set building, and stops at the first step that fails. Failures of these steps
 * are posted to the request's sink if there is one. Bad arguments and an answer that yields no
 * groups are told by the status alone.
 */
#include "platform/extensions/hqeomres/eomres_reader.h"

#include <string>
#include <string_view>
#include <vector>

#include "hq/status_sink.h"
#include "platform/extensions/hqeomres/answer_model.h"
#include "platform/extensions/hqeomres/group_plan.h"
#include "platform/extensions/hqeomres/set_building.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/frame/shims.h"

namespace hq::eomres {
namespace {

Status refuse(StatusSink* sink, const std::string& reason) {
  if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_EOMRES_ANSWER, reason.c_str());
  return HQ_E_EOMRES_ANSWER;
}

Status refuseValue(StatusSink* sink, const Refusal& r) {
  if (sink)
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_EOMRES_VALUE, int(r.object.size()), r.object.data(), int(r.value.size()),
                  r.value.data(), int(r.option.size()), r.option.data(), r.kind);
  return HQ_E_EOMRES_VALUE;
}

Status readAnswer(const EomresRequest& request, Answer* answer) {
  // The byte bound comes first, so an answer that is too large is turned away before any
  // conversion allocates memory for it.
  const uint64_t bytes = request.answerBytes;
  if (bytes > kMaxAnswerBytes) {
    if (request.sink)
      hqSinkPostMsg(request.sink, HQ_SEV_ERROR, HQ_E_EOMRES_TOO_LARGE, uint64_t{bytes}, uint64_t{kMaxAnswerBytes});
    return HQ_E_EOMRES_TOO_LARGE;
  }
  // UTF-16 units take two bytes: 7 bytes would give 3 units and silently lose the last byte in the
  // division below.
  if (bytes % 2) return refuse(request.sink, "its length of " + std::to_string(bytes) + " bytes is odd");
  std::string xml;
  if (!fileio::utf8FromUtf16(std::u16string_view(request.answer, bytes / 2), xml))
    return refuse(request.sink, "it is not UTF-16 text");
  std::string reason;
  if (!readAnswerXml(xml, answer, &reason)) return refuse(request.sink, reason);
  return HQ_OK;
}

}  // namespace

Status readResults(const EomresRequest& request, TypedOptionGroup*** set, int32_t* groupCount) {
  if (!set || !groupCount) return HQ_E_INVALID_ARG;
  *set = nullptr;
  *groupCount = 0;
  // A null answer is accepted when its length is 0 and then goes through the reader as empty text.
  // The outputs are cleared before this check, so a refusal here leaves them null and 0.
  if (!request.pool || !request.keywords || request.keywordCount < 1 || (!request.answer && request.answerBytes))
    return HQ_E_INVALID_ARG;
  Answer answer;
  if (Status status = readAnswer(request, &answer)) return status;
  std::vector<PlannedGroup> groups;
  Refusal refusal;
  if (planGroups(answer, {request.keywords, request.keywordCount}, &groups, &refusal) != HQ_OK)
    return refuseValue(request.sink, refusal);
  // Reached when the answer is valid but none of its objects is of a kind that makes a group.
  if (groups.empty()) return HQ_E_METADATA_NOT_FOUND;
  if (Status status = buildSet(request.pool, groups, set)) {
    if (request.sink) hqSinkPostMsg(request.sink, HQ_SEV_ERROR, status);
    return status;
  }
  *groupCount = int32_t(groups.size());
  return HQ_OK;
}

}  // namespace hq::eomres

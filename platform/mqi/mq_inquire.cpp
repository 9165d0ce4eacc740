// MQINQ: the one attribute a queue answers, its depth (the broker's count of ready messages).
#include "hq/mqi.h"
#include "platform/mqi/connection_table.h"

namespace hq::mqi {
namespace {

CallOutcome inquire(MQHCONN hconn, MQHOBJ hobj, MQLONG selectorCount, PMQLONG selectors,
                    MQLONG intAttrCount, PMQLONG intAttrs, MQLONG charAttrLength) {
  CallOutcome outcome;
  QueueConnection* connection = findConnection(hconn, &outcome);
  if (!connection) return outcome;
  QueueObject* object = findObject(*connection, hobj, &outcome);
  if (!object) return outcome;
  // The right to inquire is fixed at MQOPEN: a queue opened just for input or output is refused
  // here.
  if (!(object->options & MQOO_INQUIRE))
    return callFailed(MQRC_NOT_OPEN_FOR_INQUIRE,
                      "the queue " + object->queue + " is not open for inquiry");
  // A null selector array is accepted when the count is 0. The count is checked before the loop
  // below reads the array.
  if (selectorCount < 0 || selectorCount > 256 || (selectorCount > 0 && !selectors))
    return callFailed(MQRC_SELECTOR_COUNT_ERROR, "the selector count is wrong");
  if (intAttrCount < 0 || (intAttrCount > 0 && !intAttrs))
    return callFailed(MQRC_INT_ATTR_COUNT_ERROR, "the integer attribute count is wrong");
  if (charAttrLength < 0)
    return callFailed(MQRC_CHAR_ATTR_LENGTH_ERROR, "the character length is below 0");
  // Every selector is checked before the broker is asked or an attribute written, so one bad
  // selector leaves intAttrs untouched.
  for (MQLONG i = 0; i < selectorCount; ++i)
    if (selectors[i] != MQIA_CURRENT_Q_DEPTH)
      return callFailed(MQRC_SELECTOR_ERROR, "selector " + std::to_string(selectors[i]) +
                                                 " is not offered: only MQIA_CURRENT_Q_DEPTH");
  MQLONG depth = 0;
  // With no selectors the broker is not asked at all, and the call succeeds without writing
  // anything.
  if (selectorCount > 0) outcome = connection->link.queueDepth(object->queue, &depth);
  if (!outcome.ok()) return outcome;
  // Three selectors with room for two attributes fill two and return the warning. Since all
  // selectors ask for the depth, each place gets the same number, from a single query.
  MQLONG filled = std::min(selectorCount, intAttrCount);
  for (MQLONG i = 0; i < filled; ++i) intAttrs[i] = depth;
  if (filled < selectorCount)
    return callWarned(MQRC_INT_ATTR_COUNT_TOO_SMALL, "fewer integer attributes than selectors");
  return {};
}

}  // namespace
}  // namespace hq::mqi

extern "C" void MQINQ(MQHCONN Hconn, MQHOBJ Hobj, MQLONG SelectorCount, PMQLONG pSelectors,
                      MQLONG IntAttrCount, PMQLONG pIntAttrs, MQLONG CharAttrLength,
                      PMQCHAR /*pCharAttrs: no character attribute is offered*/, PMQLONG pCompCode,
                      PMQLONG pReason) {
  hq::mqi::reportOutcome(hq::mqi::inquire(Hconn, Hobj, SelectorCount, pSelectors, IntAttrCount,
                                          pIntAttrs, CharAttrLength),
                         pCompCode, pReason);
}

/*
 * Converts queue settings into the fixed-size MQ structures that the connect and open calls take.
 * Texts pass through mqtsToField(), and mqtsBuildTarget() fills one field after another, stopping
 * at the first failure, which is logged before it is returned. The connection options end up
 * pointing at records inside the same target, so the target has to stay where it was built for as
 * long as they are used.
 */
#include "algorithms/queueprovider/mq_queue_target.h"

#include <cstring>

#include "algorithms/queueprovider/mq_format_unsigned.h"
#include "hq/log_level.h"
#include "hq/nls.h"
#include "hq/text.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

bool given(const char16_t* text) { return text && text[0]; }

uint64_t lengthOf(const char16_t* text) { return text ? textLength(text) : 0; }

// N comes from the array itself, so the bound cannot differ from the field's real size.
template <size_t N>
Status toField(Transcoder* transcoder, const char16_t* text, MQCHAR (&field)[N]) {
  return mqtsToField(transcoder, text, lengthOf(text), field, N);
}

Status failed(Logger* logger, Status status) {
  HQ_LOG_MSG_ERROR(logger, LOG_ERROR, status);
  return status;
}

// "host(port)", or the host alone for port 0, into ConnectionName.
Status connectionName(const MqQueueSettings& settings, Transcoder* transcoder, MQCD* cd) {
  // Both length checks below come before the writes they guard, so a long host name cannot run
  // past this array.
  char16_t name[kMqConnectionNameMax + 1];
  uint64_t hostLength = lengthOf(settings.hostName);
  if (hostLength > kMqConnectionNameMax) return LB_E_MQ_SETUP_06;
  std::memcpy(name, settings.hostName, hostLength * sizeof(char16_t));
  uint64_t length = hostLength;
  if (settings.port != 0) {
    char16_t digits[12];
    uint64_t count = 0;
    // A negative port is turned away before the cast, which would make a huge unsigned number of
    // it.
    if (settings.port < 0 || mqtsFormatUnsigned(uint64_t(settings.port), 10, true, digits,
                                                std::size(digits), &count) != HQ_OK)
      return LB_E_MQ_SETUP_05;
    // The 2 stands for the parentheses: with a four-digit port the host may have 256 characters,
    // 256 + 4 + 2 = 262.
    if (hostLength + count + 2 > kMqConnectionNameMax) return LB_E_MQ_SETUP_06;
    name[length++] = u'(';
    std::memcpy(name + length, digits, count * sizeof(char16_t));
    length += count;
    name[length++] = u')';
  }
  if (mqtsToField(transcoder, name, length, cd->ConnectionName, sizeof cd->ConnectionName) != HQ_OK)
    return LB_E_MQ_SETUP_06;
  return HQ_OK;
}

}  // namespace

Status mqtsToField(Transcoder* transcoder, const char16_t* text, uint64_t length, char* field,
                   uint64_t size) {
  std::memset(field, 0, size);
  if (!text || length == 0) return HQ_OK;
  uint64_t written = 0;
  Status status = transcoder->fromUtf16(text, length, field, size, &written);
  // A failed conversion may have written part of the text; emptying the field keeps a cut-off name
  // from being used.
  if (status != HQ_OK) std::memset(field, 0, size);
  return status;
}

Status mqtsBuildTarget(const MqQueueSettings& settings, Transcoder* transcoder, bool clientConnection,
                       Logger* logger, MqQueueTarget* target) {
  // A queue manager or queue that is not given is no error here: the field is just left empty.
  if (Status status = toField(transcoder, settings.queueManager, target->qmgrName))
    return failed(logger, status);
  // The channel definition names the queue manager too. Both fields are 48 bytes, so the converted
  // bytes are copied.
  std::memcpy(target->cd.QMgrName, target->qmgrName, sizeof target->qmgrName);
  if (Status status = toField(transcoder, settings.queue, target->od.ObjectName))
    return failed(logger, status);
  if (given(settings.hostName)) {
    if (Status status = connectionName(settings, transcoder, &target->cd)) return failed(logger, status);
  }
  if (toField(transcoder, settings.channel, target->cd.ChannelName) != HQ_OK)
    return failed(logger, LB_E_MQ_SETUP_07);
  if (toField(transcoder, settings.cipherSpec, target->cd.SSLCipherSpec) != HQ_OK)
    return failed(logger, LB_E_MQ_SETUP_08);
  if (Status status = mqtsUseKeyRepository(settings, transcoder, logger, target)) return status;

  // The versions tell MQ how much of each structure to read; in version 1 of the connection
  // options ClientConnPtr and SSLConfigPtr would be ignored.
  target->cno.Version = MQCNO_VERSION_5;
  target->cd.Version = MQCD_VERSION_9;
  if (clientConnection || (given(settings.hostName) && given(settings.channel)))
    target->cno.ClientConnPtr = &target->cd;
  return HQ_OK;
}

Status mqtsUseKeyRepository(const MqQueueSettings& settings, Transcoder* transcoder, Logger* logger,
                            MqQueueTarget* target) {
  if (toField(transcoder, settings.sslKeyRep, target->sco.KeyRepository) != HQ_OK)
    return failed(logger, LB_E_MQ_SETUP_09);
  target->sco.Version = MQSCO_VERSION_2;
  // The conversion above runs even without a repository and leaves an empty field; this pointer is
  // what brings the SSL options into use.
  if (given(settings.sslKeyRep)) target->cno.SSLConfigPtr = &target->sco;
  return HQ_OK;
}

}  // namespace hq

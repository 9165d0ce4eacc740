// The UUID service on arbitrary request bytes cut into arbitrary reads: the request collector,
// both byte orders, the count bound and the batches, with reads arriving while a reply waits for
// room. Large counts fail their second send, so a run stays short while the batch path is still
// taken.
#include <cstddef>
#include <cstdint>

#include "fuzz/conversation_fakes.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/uuid/uuid_service.h"
#include "runtime/frame/module_frame.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hqKernel = hq::fuzzing::fuzzKernel();
  hq::fuzzing::FuzzPool pool;
  hq::HatcherConfig config{};
  static char16_t node[] = u"0123456789ab";
  if (size > 0 && (data[0] & 1)) {
    config.uuidNodeText = node;
    config.uuidNodeTextLength = 12;
  }
  hq::HatcherState state{};
  hq::fuzzing::fillConversationState(&state, &pool, &config);
  hq::ProtocolBinding binding{hq::shtcUuidAccept, &state};

  hq::fuzzing::ReadSplitter reads(data, size);
  std::string first, all;
  reads.next(&first);
  hq::fuzzing::FakeConnection connection;
  connection.sendsLeft = 1;
  hq::fuzzing::FakeListener listener(&connection);
  hq::ListenerAcceptInfo info;
  info.data = reinterpret_cast<const uint8_t*>(first.data());
  info.count = static_cast<uint32_t>(first.size());
  info.connection = &connection;
  info.release = [](hq::ListenerAcceptInfo*) {};
  connection.acceptInfo = &info;
  all = first;
  if (binding.handler(&binding, &connection) != hq::HQ_OK) connection.release();
  std::string read;
  hq::ListenerEvent event;
  event.connectionId = connection.id;
  while (connection.refs > 0 && reads.next(&read)) {
    if (read.empty()) continue;
    all += read;
    connection.input = read;
    connection.wantsOutput = false;
    connection.record->dataReady(&listener, &event);
  }
  // The client reads: the output reports the reply asked for.
  while (connection.refs > 0 && connection.wantsOutput) {
    connection.wantsOutput = false;
    connection.record->dataReady(&listener, &event);
  }
  require(connection.sent.size() % hq::SHTC_UUID_SIZE == 0);
  if (all.size() >= hq::SHTC_UUID_REQUEST_SIZE) {
    uint32_t count = hq::shtcUuidParseRequest(reinterpret_cast<const uint8_t*>(all.data())).count;
    require(connection.refs == 0);  // a whole request always ends the connection
    uint64_t expected = count > hq::SHTC_UUID_MAX_COUNT ? 0 : count;
    if (expected > hq::SHTC_UUID_BATCH) expected = hq::SHTC_UUID_BATCH;  // the second send fails
    require(connection.sent.size() == expected * hq::SHTC_UUID_SIZE);
  }
  if (connection.refs > 0) connection.release();
  require(pool.live() == 0);
  return 0;
}

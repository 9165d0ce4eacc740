// The operator conversation on arbitrary client bytes, cut into arbitrary reads: the telnet
// exchange, the line splitter, the UTF-8 conversion, the password and command phases and the
// output. The password is "pw"; "bye" and "refresh" answer as the component would.
#include <cstddef>
#include <cstdint>

#include "fuzz/conversation_fakes.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_conversation.h"
#include "hatcher/core/operator/operator_protocol.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {
Status answerStop(HatcherState*) { return HQ_OK; }
Status answerRefresh(HatcherState*) { return SHTC_E_REFRESH_507; }
constexpr OperatorAdministration kAnswers = {answerStop, answerRefresh};
}  // namespace
const OperatorAdministration* shtcOperatorAdministration() { return &kAnswers; }
}  // namespace hq

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hqKernel = hq::fuzzing::fuzzKernel();
  hq::fuzzing::FuzzPool pool;
  static char16_t password[] = u"pw";
  hq::HatcherConfig config{};
  config.operatorPassword = password;
  config.operatorPasswordLength = 2;
  hq::HatcherState state{};
  hq::fuzzing::fillConversationState(&state, &pool, &config);
  hq::ProtocolBinding binding{hq::shtcOperatorAccept, &state};

  hq::fuzzing::ReadSplitter reads(data, size);
  std::string first;
  reads.next(&first);
  hq::fuzzing::FakeConnection connection;
  hq::fuzzing::FakeListener listener(&connection);
  hq::ListenerAcceptInfo info;
  info.data = reinterpret_cast<const uint8_t*>(first.data());
  info.count = static_cast<uint32_t>(first.size());
  info.protocols[hq::HQ_PROTO_OPERATOR] = 1;
  info.connection = &connection;
  info.release = [](hq::ListenerAcceptInfo*) {};
  connection.acceptInfo = &info;
  if (binding.handler(&binding, &connection) != hq::HQ_OK) {
    require(connection.record == nullptr);
    connection.release();
  }
  std::string read;
  while (connection.refs > 0 && reads.next(&read)) {
    if (read.empty()) continue;  // a data report always comes with bytes
    connection.input = read;
    hq::ListenerEvent event;
    event.connectionId = connection.id;
    connection.record->dataReady(&listener, &event);
  }
  if (connection.refs > 0) connection.release();
  require(pool.live() == 0);
  require(state.operatorConversations.load() == 0);
  return 0;
}

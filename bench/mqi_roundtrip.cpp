// One message put and got again (a persistent message confirmed by the broker, then a get and its
// acknowledgement) through the message-queue interface, beside the same exchange made with plain
// librabbitmq on the same broker in the same run: the same queue arguments, properties, body and
// confirm. The ratio is the plain exchange's time to the interface's (goal: 0.8 or more).
//
// It needs a broker: python3 tests/e2e/rabbitmq.py run -- build/<tree>/bin/bench_mqi_roundtrip
// Without one it says so and measures nothing.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/mqi/broker_tests/mqi_client.h"
#include "platform/mqi/mq_settings.h"

namespace {

using namespace hq::mqitest;
using Clock = std::chrono::steady_clock;

// Times a put, a get and an acknowledgement of one 256-byte message in two ways against the same
// broker. PlainExchange speaks to it through librabbitmq, and MqiPutGet goes through the queue
// interface's test client. Each benchmark connects and opens its queue before its clock starts,
// then leaves its seconds per round trip in a variable of its own. After both have run, main
// prints the ratio from those two variables.
const std::string kBody(256, 'm');
double plainSeconds = 0;
double mqiSeconds = 0;

// The exchange made directly with librabbitmq.
class PlainExchange {
 public:
  // Has to succeed before roundTrip() is called. At the first failure it puts the reason in
  // problem and answers false, the comma expressions doing both in one statement.
  bool open(std::string* problem) {
    hq::mqi::MqSettings settings;
    if (!hq::mqi::loadMqSettings(hq::mqi::mqSettingsPath(), &settings, problem)) return false;
    auto found = settings.find(kQueueManager);
    if (found == settings.end()) return (*problem = "no queue manager HQTEST"), false;
    const hq::mqi::MqBroker& broker = found->second;
    std::string password;
    std::getline(std::ifstream(broker.passwordFile), password);
    connection_ = amqp_new_connection();
    amqp_socket_t* socket = amqp_tcp_socket_new(connection_);
    if (amqp_socket_open(socket, broker.host.c_str(), broker.port) != AMQP_STATUS_OK)
      return (*problem = "the broker does not answer"), false;
    // The zeros set no channel limit of our own and ask for no heartbeat. The frame limit of
    // 131072 bytes leaves room for the whole body in one frame.
    if (amqp_login(connection_, broker.vhost.c_str(), 0, 131072, 0, AMQP_SASL_METHOD_PLAIN,
                   broker.user.c_str(), password.c_str())
            .reply_type != AMQP_RESPONSE_NORMAL)
      return (*problem = "the login failed"), false;
    amqp_channel_open(connection_, 1);
    // From here on the broker confirms each publish on this channel, counting from 1. Without
    // this, the wait for an acknowledgement in roundTrip() would have nothing to wait for.
    amqp_confirm_select(connection_, 1);
    amqp_table_entry_t priority{};
    priority.key = amqp_cstring_bytes("x-max-priority");
    priority.value.kind = AMQP_FIELD_KIND_I32;
    priority.value.value.i32 = 9;
    amqp_table_t arguments{1, &priority};
    queue_ = freshQueueName("bench.plain");
    // The flags make the queue durable, but neither exclusive nor deleted automatically. A
    // persistent message needs a durable queue to outlast a broker restart.
    amqp_queue_declare(connection_, 1, amqp_cstring_bytes(queue_.c_str()), 0, 1, 0, 0, arguments);
    if (amqp_get_rpc_reply(connection_).reply_type != AMQP_RESPONSE_NORMAL)
      return (*problem = "the queue was not declared"), false;
    return true;
  }
  // The connection is still null if open() stopped at the settings, and then there is nothing to
  // close.
  ~PlainExchange() {
    if (!connection_) return;
    amqp_connection_close(connection_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(connection_);
  }

  bool roundTrip() {
    // Lets the library reuse the memory of earlier frames, which would otherwise pile up over the
    // rounds. Nothing from the previous round still points into it.
    amqp_maybe_release_buffers(connection_);
    amqp_basic_properties_t p{};
    // Only properties whose flag is set are sent. The priority is flagged but not assigned, so it
    // goes out as the 0 from the initialiser.
    p._flags = AMQP_BASIC_TYPE_FLAG | AMQP_BASIC_PRIORITY_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG |
               AMQP_BASIC_MESSAGE_ID_FLAG;
    p.type = amqp_cstring_bytes("8");
    p.delivery_mode = 2;
    p.message_id = amqp_cstring_bytes("000102030405060708090a0b0c0d0e0f1011121314151617");
    amqp_bytes_t body{kBody.size(), const_cast<char*>(kBody.data())};
    // The empty exchange name is the default exchange, which routes by queue name. The 1 after the
    // queue name is the mandatory flag, the 0 the immediate flag.
    if (amqp_basic_publish(connection_, 1, amqp_empty_bytes, amqp_cstring_bytes(queue_.c_str()), 1,
                           0, &p, body) != AMQP_STATUS_OK)
      return false;
    ++published_;
    // Passes over other frames until the publish is confirmed. One acknowledgement may cover
    // several publishes, hence the comparison with >=: in the third round published_ is 3, and a
    // tag of 3 ends the wait.
    for (;;) {
      amqp_frame_t frame;
      if (amqp_simple_wait_frame(connection_, &frame) != AMQP_STATUS_OK) return false;
      if (frame.frame_type == AMQP_FRAME_METHOD &&
          frame.payload.method.id == AMQP_BASIC_ACK_METHOD &&
          static_cast<amqp_basic_ack_t*>(frame.payload.method.decoded)->delivery_tag >= published_)
        break;
    }
    // The final 0 means the message must be acknowledged. An empty queue also gives a normal
    // reply, but with another method id, so both are checked.
    amqp_rpc_reply_t reply = amqp_basic_get(connection_, 1, amqp_cstring_bytes(queue_.c_str()), 0);
    if (reply.reply_type != AMQP_RESPONSE_NORMAL || reply.reply.id != AMQP_BASIC_GET_OK_METHOD)
      return false;
    // This tag numbers deliveries, not publishes, so it is kept apart from published_. It is
    // copied out before further frames are read.
    uint64_t tag = static_cast<amqp_basic_get_ok_t*>(reply.reply.decoded)->delivery_tag;
    amqp_message_t message;
    if (amqp_read_message(connection_, 1, &message, 0).reply_type != AMQP_RESPONSE_NORMAL)
      return false;
    // Copied before the message, which owns the bytes, is destroyed.
    std::string got(static_cast<char*>(message.body.bytes), message.body.len);
    amqp_destroy_message(&message);
    // The broker doesn't answer an acknowledgement, so success here means that it was sent. Only
    // the body's length is compared, not its content.
    return amqp_basic_ack(connection_, 1, tag, 0) == AMQP_STATUS_OK && got.size() == kBody.size();
  }

 private:
  amqp_connection_state_t connection_ = nullptr;
  std::string queue_;
  uint64_t published_ = 0;
};

void PlainLibrabbitmq(benchmark::State& state) {
  PlainExchange exchange;
  std::string problem;
  if (!exchange.open(&problem)) return state.SkipWithError(problem.c_str());
  auto begin = Clock::now();
  for (auto _ : state)
    if (!exchange.roundTrip()) return state.SkipWithError("a round trip failed");
  // The library may call this function several times with growing iteration counts; each finished
  // run overwrites the value, so the last one counts.
  plainSeconds =
      std::chrono::duration<double>(Clock::now() - begin).count() / double(state.iterations());
}

void MqiPutGet(benchmark::State& state) {
  MQHCONN hconn = MQHC_UNUSABLE_HCONN;
  MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
  // The conditions run from left to right, so the queue is opened only on a connection that
  // succeeded.
  if (connectQueueManager(&hconn).compCode != MQCC_OK ||
      openQueue(hconn, freshQueueName("bench.mqi"), MQOO_INPUT_SHARED | MQOO_OUTPUT, &hobj)
              .compCode != MQCC_OK)
    return state.SkipWithError(hq::mqi::lastErrorText());
  std::string got;
  auto begin = Clock::now();
  for (auto _ : state) {
    if (putText(hconn, hobj, kBody).compCode != MQCC_OK ||
        getText(hconn, hobj, &got).compCode != MQCC_OK || got.size() != kBody.size())
      return state.SkipWithError(hq::mqi::lastErrorText());
  }
  mqiSeconds =
      std::chrono::duration<double>(Clock::now() - begin).count() / double(state.iterations());
  // Comes after the time is taken, so disconnecting isn't counted.
  disconnect(&hconn);
}

BENCHMARK(PlainLibrabbitmq)->Unit(benchmark::kMicrosecond)->MinTime(3);
BENCHMARK(MqiPutGet)->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  // Ends with 0, so a run without a broker doesn't count as a failure.
  if (!std::getenv("HQ_MQ_SETTINGS")) {
    std::printf(
        "mqi_roundtrip: no broker given, nothing measured "
        "(run it as: python3 tests/e2e/rabbitmq.py run -- %s)\n",
        argv[0]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // A benchmark that was filtered out or never finished leaves its time at 0, and then no ratio is
  // printed. With 400 us plain and 500 us through the interface the ratio is 0.80, which just
  // meets the goal.
  if (plainSeconds > 0 && mqiSeconds > 0)
    std::printf(
        "\nput+get of %zu bytes: plain librabbitmq %.1f us, MQI %.1f us; "
        "ratio plain / MQI %.2f (goal >= 0.8)\n",
        kBody.size(), plainSeconds * 1e6, mqiSeconds * 1e6, plainSeconds / mqiSeconds);
  benchmark::Shutdown();
  return 0;
}

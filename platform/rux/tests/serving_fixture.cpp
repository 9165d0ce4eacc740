/*
 * Serves a class whose methods echo, reverse or otherwise transform their arguments, so that a
 * client on a socket pair can tell whether values crossed intact in both directions. Setup
 * registers the component first and then builds the set of served connections; connecting hands
 * one socket to that set and opens a session on the other. A call arrives in
 * RecordingClass::invoke, which notes the caller, checks the call record against the class
 * description and passes the argument cells to the helper for its slot. Teardown drops the
 * connections before the component, so that the use count can be checked in between.
 */
#include "platform/rux/tests/serving_fixture.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "hq/text.h"
#include "platform/rux/access_policy.h"
#include "platform/rux/text_utf8.h"
#include "platform/rux/wire/opening_bytes.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {

namespace {

RuxString* textOf(CallCtx* ctx, std::u16string_view text) {
  RuxString* string = nullptr;
  EXPECT_EQ(ctx->ctxOps->newString(ctx, 1, static_cast<uint32_t>(text.size()), &string), HQ_OK);
  // Lengths are in UTF-16 units but memcpy counts bytes, so a text of 4 units copies 8 bytes.
  std::memcpy(string->text(), text.data(), text.size() * sizeof(char16_t));
  return string;
}

RuxArray* arrayOf(CallCtx* ctx, uint32_t type, uint64_t count) {
  RuxArray* array = nullptr;
  EXPECT_EQ(ctx->ctxOps->newArray(ctx, 1, type, 0, count, &array), HQ_OK);
  return array;
}

// A cell holds the untyped address of the caller's output variable, so T must match the parameter
// kind that kRecordingMethods declares for that cell.
template <class T>
T* out(const ArgCell& cell) {
  return static_cast<T*>(cell.value.out);
}

// Cells 0 to 2 are inputs and 3 to 5 their answers. A null text is answered as "(null)", which
// keeps it apart from an empty one, while a null array leaves its output cell untouched. With
// three entries, the first answer comes from index 2.
Status texts(CallCtx* ctx, ArgCell* cells) {
  const RuxString* text = cells[0].value.string;
  std::u16string copy = text ? std::u16string(text->text(), text->units()) : u"(null)";
  *out<RuxString*>(cells[3]) = textOf(ctx, copy);
  if (const RuxArray* in = cells[1].value.array) {
    RuxArray* reversed = arrayOf(ctx, RUX_ARRAY_STRING, in->count);
    for (uint64_t i = 0; i < in->count; ++i) {
      const RuxString* each = in->strings()[in->count - 1 - i];
      reversed->strings()[i] = textOf(ctx, std::u16string_view(each->text(), each->units()));
    }
    *out<RuxArray*>(cells[4]) = reversed;
  }
  if (const RuxArray* in = cells[2].value.array) {
    RuxArray* reversed = arrayOf(ctx, RUX_ARRAY_UUID, in->count);
    for (uint64_t i = 0; i < in->count; ++i) reversed->uuids()[i] = in->uuids()[in->count - 1 - i];
    *out<RuxArray*>(cells[5]) = reversed;
  }
  return HQ_OK;
}

// A null array counts as empty and still gets an empty array back. For 1.5 and 2.0 the answers are
// 1, the sum 3.5, and the array 3.0 and 4.0.
Status reals(CallCtx* ctx, ArgCell* cells) {
  const RuxArray* in = cells[0].value.array;
  uint64_t count = in ? in->count : 0;
  RuxArray* doubled = arrayOf(ctx, RUX_ARRAY_DATE_TIME, count);
  double sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    double value = static_cast<const double*>(in->elements)[i];
    sum += value;
    static_cast<double*>(doubled->elements)[i] = value * 2;
  }
  *out<uint8_t>(cells[1]) = count ? 1 : 0;
  *out<double>(cells[2]) = sum;
  *out<RuxArray*>(cells[3]) = doubled;
  return HQ_OK;
}

Status fail(CallCtx* ctx, ArgCell* cells) {
  switch (cells[0].value.i32) {
    case 0:
      *out<RuxString*>(cells[1]) = textOf(ctx, u"fine");
      return HQ_OK;
    case 1:
      return ctx->callStatus->failCall(ctx, kFailedCode,
                                       reinterpret_cast<uint64_t>(u"no clusters"), 1, 0);
    default:
      // The record takes the 16 bytes of the id and then the 4 bytes of the code, and must be
      // filled before raiseException runs. The text is a literal, so its address stays valid after
      // this function returns.
      std::memcpy(ctx->exceptionRecord, kRaisedId.bytes, 16);
      std::memcpy(ctx->exceptionRecord + 16, &kRaisedCode, 4);
      ctx->exceptionText = reinterpret_cast<uint64_t>(u"no port");
      return ctx->callStatus->raiseException(ctx, 0xFFFFFFFF);
  }
}

Status levels(CallCtx* ctx, ArgCell* cells) {
  const RuxArray* in = cells[0].value.array;
  if (!in) return HQ_OK;
  RuxArray* changed = arrayOf(ctx, RUX_ARRAY_LOG_CONFIG, in->count);
  for (uint64_t i = 0; i < in->count; ++i) {
    const RuxLogConfigEntry& from = in->logConfig()[in->count - 1 - i];
    std::u16string level(from.level->text(), from.level->units());
    // Only A to Z change, by adding 32: W is 87 and becomes 119, w. Other units pass through as
    // they are.
    for (char16_t& unit : level) unit = unit >= u'A' && unit <= u'Z' ? unit + 32 : unit;
    changed->logConfig()[i] = {textOf(ctx, {from.logger->text(), from.logger->units()}),
                               textOf(ctx, level)};
  }
  *out<RuxArray*>(cells[1]) = changed;
  return HQ_OK;
}

// Calls the peer's object back across the connection the call came over.
Status callback(CallCtx* ctx, ArgCell* cells) {
  // The cast gives null for a null argument or an object that is not a remote reference, and both
  // are refused.
  auto* target = dynamic_cast<rux::RemoteReference*>(cells[0].value.itf);
  if (!target) return HQ_E_INVALID_ARG;
  wire::Reply reply;
  std::vector<wire::CallValue> args = {{RUX_ARG_I32, cells[1].value.i32}, {RUX_ARG_I32_OUT, {}}};
  Status status = target->call(3, std::move(args), &reply);
  // Two results are checked in turn: whether the call itself went through, then what the peer
  // answered. The single output must be there before it is read below.
  if (status != HQ_OK) return status;
  if (reply.status != HQ_OK || reply.outputs.size() != 1) return HQ_E_INVALID_ARG;
  *out<int32_t>(cells[3]) = std::get<int32_t>(reply.outputs[0].data);
  // The output hands out a reference of its own, besides the one the argument holds.
  target->addRef(ctx, nullptr);
  *out<RuxInterface*>(cells[2]) = target;
  return HQ_OK;
}

Status whoAmI(CallCtx* ctx, ArgCell* cells) {
  uint8_t admin = 0;
  Status status = ctx->session->authorization()->authorizeCall(ctx, &admin, ctx->session);
  if (status != HQ_OK) return status;
  *out<uint8_t>(cells[0]) = admin;
  *out<RuxString*>(cells[1]) = textOf(ctx, std::u16string_view(ctx->userName, ctx->userNameLength));
  // The outputs are filled before the status is chosen, so they are set even when a
  // non-administrator gets 6.
  return admin ? HQ_OK : Status{6};
}

}  // namespace

void RecordingClass::invoke(size_t slot, CallRecord* record, CallCtx* ctx) {
  // Counted before the checks, so refused calls count too. The last caller keeps its earlier value
  // when a call has no session.
  ++calls;
  lastConnection = ctx->connectionId;
  if (ctx->session) lastCaller = ctx->session->caller();
  // The slot and the record's pair of indexes must name the same method: method 4 of the second
  // interface is kMake, slot 9. The argument count is compared last, once the slot is known to be
  // a valid index into the method table.
  int named = ruxSlotAt(kRecordingClass, static_cast<size_t>(record->interfaceIndex),
                        static_cast<uint16_t>(record->methodIndex));
  if (named != static_cast<int>(slot) || !ctx->session || !record->compRef->classObject ||
      record->argCount != kRecordingMethods[slot].paramCount()) {
    record->result = HQ_E_INVALID_ARG;
    return;
  }
  ArgCell* cells = record->cells;
  switch (slot) {
    case kScalars:
      *out<int32_t>(cells[4]) =
          cells[1].value.i32 + static_cast<int32_t>(cells[2].value.i64) + cells[0].value.flag;
      *out<RuxUuid>(cells[5]) = cells[3].value.uuid;
      record->result = HQ_OK;
      return;
    case kTexts: record->result = texts(ctx, cells); return;
    case kReals: record->result = reals(ctx, cells); return;
    case kLevels: record->result = levels(ctx, cells); return;
    case kFail: record->result = fail(ctx, cells); return;
    case kCallback: record->result = callback(ctx, cells); return;
    case kWhoAmI: record->result = whoAmI(ctx, cells); return;
    case kBlock:
      // A test can watch `running` to see a call inside the method. The gate never closes again,
      // so once it is open later calls pass straight through.
      ++running;
      gate.waitOpen();
      --running;
      record->result = HQ_OK;
      return;
    case kPing: record->result = HQ_OK; return;
    case kMake:
      face.addRef(ctx, nullptr);
      *out<RuxInterface*>(cells[0]) = &face;
      record->result = HQ_OK;
      return;
    default:
      ADD_FAILURE() << "slot " << slot << " has no stub and must not be called";
      record->result = HQ_E_INVALID_ARG;
  }
}

void ServingFixture::SetUp() {
  RuntimeFixture::SetUp();
  CallCtx ctx = contextOf("tester");
  ASSERT_EQ(ctx.objOps->newCompRef(&recording, &ctx, &component), HQ_OK);
  ASSERT_EQ(ctx.objOps->registerComponent(&ctx, 1, component), HQ_OK);
  // Set only after both assertions hold, so TearDown does not unregister a component that was
  // never registered.
  registered = true;
  hqRuxCtxEnd(&ctx);
  served = std::make_unique<rux::ServedConnections>(servedOptions());
}

void ServingFixture::TearDown() {
  // The connections go first because they hold uses of the component; the one use left at the
  // check below is the fixture's own.
  served.reset();
  CallCtx ctx = contextOf("tester");
  if (registered) {
    EXPECT_EQ(ctx.objOps->registerComponent(&ctx, 0, component), HQ_OK);
  }
  EXPECT_EQ(component->useCount.load(), 1u);  // every use the serving took is back
  ctx.objOps->destroyCompRef(&ctx, component);
  hqRuxCtxEnd(&ctx);
  if (!accessPath.empty()) unlink(accessPath.c_str());
  RuntimeFixture::TearDown();
  // Removed last, since the kernel has this file as its log until the base class has torn down.
  unlink(logPath.c_str());
}

KernelConfig ServingFixture::kernelConfig() {
  char name[] = "/tmp/hqservedlogXXXXXX";
  int fd = mkstemp(name);
  close(fd);
  logPath = name;
  KernelConfig config;
  config.logFile = logPath;
  return config;
}

std::string ServingFixture::logText() {
  // Without the flush, records still waiting in the writers would be absent from the text.
  flushLogWriters();
  std::ifstream file(logPath);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void ServingFixture::helloFor(wire::Hello* hello, const RuxUuid& clsid) {
  hello->clsid = clsid;
  hello->clientHost = u"test host";
}

Client ServingFixture::connect(rux::ServedConnections& set, const wire::Hello& hello) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // Serving starts before the client opens its session on this same thread, so serve() must return
  // without waiting for the hello. The opening's status is kept in the client, not asserted, so a
  // test can expect a refusal.
  EXPECT_EQ(set.serve(transport::plainStream(fds[0]), nullptr, 0, u"test peer"), HQ_OK);
  Client client;
  client.status = transport::openSession(transport::plainStream(fds[1]), hello, {},
                                         &client.connection, &client.root);
  return client;
}

void ServingFixture::accessFileNaming(const std::string& admin) {
  char name[] = "/tmp/hqservedaccessXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  accessPath = name;
  std::ofstream(accessPath, std::ios::trunc) << "admin " << admin << "\n";
  std::u16string path16;
  ASSERT_TRUE(rux::utf8ToUtf16(accessPath, &path16));
  // The value's size is given in bytes, two for each UTF-16 unit. It is set only after the file
  // has been written.
  ASSERT_EQ(kernel->hqNamedValueSet(rux::kAccessFileValue, textLength(rux::kAccessFileValue), 0,
                                    HQ_NV_TEXT, path16.data(), path16.size() * 2, 0, 0),
            HQ_OK);
}

Status ServingFixture::openOutgoing(int fd, const RuxUuid& peerClass, const RuxUuid& servedClass,
                                    RuxPeerConnection** out) {
  wire::Hello hello;
  hello.clsid = peerClass;
  hello.clientHost = u"unit host";
  std::vector<uint8_t> request;
  wire::writeOpeningHello(hello, &request);
  auto stream = transport::plainStream(fd);
  // The hello has to be sent before the stream is moved into openOutgoing. The five-second limit
  // keeps a peer that does not read from hanging the test, and a failed write leaves `out`
  // untouched.
  if (Status status = stream->writeAll(request.data(), request.size(), std::chrono::seconds(5));
      status != HQ_OK)
    return status;
  return served->openOutgoing(std::move(stream), {}, servedClass, "launched",
                              std::chrono::milliseconds(0), out);
}

}  // namespace hq::testing

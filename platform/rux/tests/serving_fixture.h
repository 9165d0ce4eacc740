// A recording class served over socket pairs: its component is registered with the runtime, a
// ServedConnections set serves one end of each pair, and the test holds a client connection on
// the other end.
#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "hq/rux_class_desc.h"
#include "platform/rux/serving/remote_reference.h"
#include "platform/rux/serving/served_connections.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/session_opening.h"
#include "runtime/testsupport/counted_interface.h"
#include "runtime/testsupport/plain_class_object.h"
#include "platform/rux/wire/wire_limits.h"

namespace hq::testing {

inline constexpr RuxUuid kRecordingClsid = ruxUuidFromText("6F1C2A10-0000-4000-8000-000000000001");
inline constexpr RuxUuid kValuesIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000A1");
inline constexpr RuxUuid kOtherIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000B1");
inline constexpr RuxUuid kRaisedId = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000E1");
inline constexpr uint32_t kRaisedCode = 0x8004700a;
inline constexpr Status kFailedCode = 0x80bfc309;

// Slots of the recording class.
enum RecordingSlot : uint16_t {
  kScalars,   // (bool, i32, i64, UUID) -> i32 out: i32 + i64 + bool, UUID out: the UUID
  kTexts,     // (text, texts, UUIDs) -> the text, the texts and the UUIDs reversed
  kReals,     // (date-times) -> bool out: any, double out: their sum, the date-times doubled
  kFail,      // (i32 how) -> text out: 0 answers "fine", 1 fails with a text, 2 raises
  kCallback,  // (reference, i32) -> the reference, i32 out: what its method 3 answers for i32
  kWhoAmI,    // () -> bool out: administrator, text out: the caller; 6 for a non-administrator
  kBlock,     // (i32) waits until the test lets it go
  kPing,      // () on the second interface
  kNoStub,    // has no invoke stub: never served
  kMake,      // () on the second interface -> a reference of the class's own
  kLevels,    // (logging configuration) on the second interface -> the entries in reverse order,
              // each level in lower case
};

using P = RuxParamDesc;
inline constexpr std::array<RuxMethodDesc, 11> kRecordingMethods = {{
    {"Values.Scalars", "Scalars", false, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {P{" flag=", RUX_ARG_BOOL}, P{" small=", RUX_ARG_I32}, P{" large=", RUX_ARG_I64},
      P{" id=", RUX_ARG_UUID}, P{" sum=", RUX_ARG_I32_OUT}, P{" same=", RUX_ARG_UUID_OUT}}},
    {"Values.Texts", "Texts", false, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {P{" text=", RUX_ARG_STRING}, P{" texts=", RUX_ARG_ARRAY, RUX_ARRAY_STRING},
      P{" ids=", RUX_ARG_ARRAY, RUX_ARRAY_UUID}, P{" textOut=", RUX_ARG_STRING_OUT},
      P{" textsOut=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      P{" idsOut=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_UUID}}},
    {"Values.Reals", "Reals", false, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {P{" times=", RUX_ARG_ARRAY, RUX_ARRAY_DATE_TIME}, P{" any=", RUX_ARG_BOOL_OUT},
      P{" sum=", RUX_ARG_DOUBLE_OUT}, P{" doubled=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_DATE_TIME}}},
    {"Values.Fail", "Fail", false, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {P{" how=", RUX_ARG_I32}, P{" text=", RUX_ARG_STRING_OUT}}},
    {"Values.Callback", "Callback", false, RuxStubVariant::kInterfaceArgument, RuxTraceForm::kFull,
     {P{" target=", RUX_ARG_INTERFACE}, P{" value=", RUX_ARG_I32},
      P{" same=", RUX_ARG_INTERFACE_OUT}, P{" answer=", RUX_ARG_I32_OUT}}},
    {"Values.WhoAmI", "WhoAmI", true, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {P{" admin=", RUX_ARG_BOOL_OUT}, P{" user=", RUX_ARG_STRING_OUT}}},
    {"Values.Block", "Block", false, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {P{" value=", RUX_ARG_I32}}},
    {"Other.Ping", "Ping", false, RuxStubVariant::kPlain, RuxTraceForm::kFull, {}},
    {"Values.NoStub", "NoStub", false, RuxStubVariant::kNone, RuxTraceForm::kFull, {}},
    {"Other.Make", "Make", false, RuxStubVariant::kInterfaceResult, RuxTraceForm::kFull,
     {P{" made=", RUX_ARG_INTERFACE_OUT, 0, &kValuesIid}}},
    {"Values.Levels", "Levels", false, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {P{" config=", RUX_ARG_ARRAY, RUX_ARRAY_LOG_CONFIG},
      P{" changed=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_LOG_CONFIG}}},
}};

inline constexpr std::array<RuxInterfaceDesc, 2> kRecordingInterfaces = {{
    {"Values", 0, kValuesIid, false, -1,
     {{{3, kScalars}, {4, kTexts}, {5, kReals}, {6, kFail}, {7, kCallback}, {8, kWhoAmI},
       {9, kBlock}, {10, kNoStub}}}},
    {"Other", 0, kOtherIid, false, -1, {{{3, kPing}, {4, kMake}, {5, kLevels}}}},
}};

inline constexpr RuxClassDesc kRecordingClass{"Recording", kRecordingClsid, kRecordingMethods,
                                              kRecordingInterfaces};

// The descriptor index of each slot in its interface.
constexpr uint16_t indexOf(RecordingSlot slot) {
  switch (slot) {
    case kPing: return 3;
    case kMake: return 4;
    case kNoStub: return 10;
    case kLevels: return 5;
    default: return static_cast<uint16_t>(3 + slot);
  }
}

// Lets blocked calls go when the test says so.
class Gate {
 public:
  void waitOpen() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  void waitForWaiters(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

class RecordingClass final : public PlainClassObject {
 public:
  const RuxClassDesc& description() const override { return kRecordingClass; }
  void invoke(size_t slot, CallRecord* record, CallCtx* ctx) override;

  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<uint64_t> lastConnection{0};  // the connection id the last call carried
  std::atomic<RuxCaller> lastCaller{};      // how the last call's caller came in
  Gate gate;
  testing::CountedInterface face{0};  // a reference the class hands out
};

// The client end of a served socket pair.
struct Client {
  Status status = HQ_OK;
  std::unique_ptr<transport::RemoteConnection> connection;
  wire::WireRef root;

  Status call(RecordingSlot slot, std::vector<wire::CallValue> args, wire::Reply* reply) {
    return connection->call(root, indexOf(slot), std::move(args), reply);
  }
};

// An output argument of a call: its kind, and no value yet.
inline wire::CallValue outValue(uint32_t kind) { return {kind, std::monostate{}}; }

class ServingFixture : public RuntimeFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A hello for the recording class (or `clsid`), the caller named by the transport.
  static void helloFor(wire::Hello* hello, const RuxUuid& clsid = kRecordingClsid);
  // Serves one end of a socket pair through `set` and opens the client on the other.
  Client connect(rux::ServedConnections& set, const wire::Hello& hello);
  Client connect() {
    wire::Hello hello;
    helloFor(&hello);
    return connect(*served, hello);
  }
  // Opens a session as the caller on `fd` through `served` (openOutgoing), having sent the
  // opening and a hello naming `peerClass` first, as the runtime's caller does.
  Status openOutgoing(int fd, const RuxUuid& peerClass, const RuxUuid& servedClass,
                      RuxPeerConnection** out);
  // Log records go to a file of the test's own.
  KernelConfig kernelConfig() override;
  // The options of the connections `served` serves.
  virtual transport::ConnectionOptions servedOptions() { return {}; }
  // What was logged so far.
  std::string logText();
  // The access file names `admin` as its one administrator.
  void accessFileNaming(const std::string& admin);

  RecordingClass recording;
  CompRef* component = nullptr;
  bool registered = false;
  std::unique_ptr<rux::ServedConnections> served;
  std::string accessPath;
  std::string logPath;
};

}  // namespace hq::testing

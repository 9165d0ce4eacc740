// A registered hqserver makes the calls its --lsa- options ask for on the activity reference the
// hatcher (played by the test) hands it in SetActivity: over the registration connection, with
// the server's id first, through the interface version that carries each method, and writes one
// line per answer on standard error, an exception and a refusal included.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "examples/hqserver/tests/hatcher_double.h"
#include "examples/hqserver/tests/hatcher_session.h"
#include "hq/rux_class_desc.h"
#include "platform/rux/wire/wire_limits.h"

namespace hqserver {
namespace {

using hq::wire::CallValue;

constexpr char kObject[] = "11223344-5566-7788-99AA-BBCCDDEEFF00";
constexpr char16_t kUri[] = u"rux://h:7001?servername=11223344-5566-7788-99AA-BBCCDDEEFF00";
// The activity interface's three versions, as the hatcher's class describes them.
const hq::RuxUuid kVersions[] = {hq::ruxUuidFromText("62CBC56B-1C4B-4EF6-B777-E3349E78F4C6"),
                                 hq::ruxUuidFromText("4B56C75B-165B-4CC9-B2E8-161AF7DA8D95"),
                                 hq::ruxUuidFromText("D5B7A29C-CE4E-11E8-8444-005056B2EAFC")};

struct Seen {
  int version;
  uint16_t method;
  std::vector<CallValue> args;
};

// What the hatcher's activity object saw, shared by its three versions.
class Record {
 public:
  void add(Seen seen) {
    std::lock_guard<std::mutex> hold(mutex_);
    seen_.push_back(std::move(seen));
    changed_.notify_all();
  }
  std::vector<Seen> waitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, kPatience, [&] { return seen_.size() >= count; });
    return seen_;
  }
  // Calls are served by whichever worker thread is free, so the count is shared between them.
  std::atomic<int> listenParameterCalls{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

// One version of the hatcher's LaunchedServerActivity: Cost is refused, GetListenParameters
// hands its texts out once and then raises the declared exception, the rest answer 0.
class Activity final : public hq::transport::RemoteObject {
 public:
  Activity(int version, std::shared_ptr<Record> record, std::vector<std::shared_ptr<Activity>>* all)
      : version_(version), record_(std::move(record)), all_(all) {}

  hq::Status invoke(hq::transport::RemoteConnection&, uint16_t method,
                    const std::vector<CallValue>& args, hq::wire::Reply* reply) override {
    record_->add({version_, method, args});
    switch (method) {
      case 6:  // Cost
        reply->status = hq::HQ_E_PERMISSION_DENIED;
        break;
      case 8:  // GetServerURI
        reply->outputs.push_back({hq::RUX_ARG_STRING_OUT, std::optional<std::u16string>(kUri)});
        break;
      case 12:  // GetClientUserName
        reply->outputs.push_back({hq::RUX_ARG_STRING_OUT, std::optional<std::u16string>(u"ann")});
        break;
      case 14:  // GetListenParameters
        if (record_->listenParameterCalls++ == 0) {
          reply->outputs.push_back(
              {hq::RUX_ARG_ARRAY_OUT, std::optional<hq::wire::WireElements>(
                                          std::vector<std::u16string>{u"second", u"first"})});
          break;
        }
        reply->status = hq::wire::kExceptionStatus;
        reply->exceptionId = hq::ruxUuidFromText("3A4C6F48-CE59-11E8-8444-005056B2EAFC");
        reply->exceptionCode = 0x8004706a;
        reply->exceptionText = u"already sent";
        break;
    }
    return hq::HQ_OK;
  }
  std::shared_ptr<RemoteObject> query(const hq::RuxUuid& iid) override {
    for (int version = 0; version < 3; ++version)
      if (iid == kVersions[version]) return (*all_)[version];
    return nullptr;
  }

 private:
  const int version_;
  std::shared_ptr<Record> record_;
  std::vector<std::shared_ptr<Activity>>* all_;
};

const char* const kLines[] = {
    "hqserver registered 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 with hatcher-one",
    "lsa ClientIn 0x00000000",
    "lsa ProcessIdentifier 0x00000000",
    "lsa Cost 0x803fe10c",
    "lsa GetClientUserName 0x00000000 ann",
    "lsa GetServerURI 0x00000000 rux://h:7001?servername=11223344-5566-7788-99AA-BBCCDDEEFF00",
    "lsa ClientDisconnect 0x00000000",
    "lsa GetListenParameters 0x00000000 second|first",
    "lsa GetListenParameters 0xffffffff exception ruxListenParameterAccessError 0x8004706a",
    "lsa ReturnReconnectPort 0x00000000",
    "lsa ClientOut 0x00000000",
};

TEST(ActivityProcess, ARegisteredServerCallsTheHatchersActivityAsItsOptionsAsk) {
  ProofInEnvironment proof(kProofText);
  HatcherDouble hatcher;
  HandedClient handed;
  handed.start({"-objectserverparms", hatcher.parms(9), "--lsa-clients", "--lsa-process-id",
                "--lsa-cost", "17", "--lsa-client-user-name", "--lsa-server-uri", kObject,
                "--lsa-listen-parameters", "2", "--lsa-return-reconnect-port", "8123"});
  ASSERT_TRUE(hatcher.accept());
  hatcher.read(7 + 16);
  auto record = std::make_shared<Record>();
  std::vector<std::shared_ptr<Activity>> versions;
  for (int version = 0; version < 3; ++version)
    versions.push_back(std::make_shared<Activity>(version, record, &versions));
  HatcherSession session(hatcher.connection());
  ASSERT_EQ(session.opened, hq::HQ_OK);
  EXPECT_EQ(session.setActivity(kUniqueId, u"hatcher-one", versions[0]), 0u);
  EXPECT_EQ(handed.greeting(), handed.expectedGreeting("server"));

  pid_t pid = handed.pid();
  std::vector<Seen> seen = record->waitFor(9);
  close(handed.client());  // ClientOut follows
  seen = record->waitFor(10);
  EXPECT_EQ(exitStatus(handed), 0);
  std::string expected;
  for (const char* line : kLines) expected += std::string(line) + "\n";
  EXPECT_EQ(handed.errors(), expected);

  // Every call names the server first; each goes through the first version that has it.
  struct Expected {
    int version;
    uint16_t method;
    CallValue second;  // the argument after the server id (an output declared)
    size_t count;
  };
  const Expected calls[] = {
      {0, 4, textValue(u"local"), 2},
      {0, 7, {hq::RUX_ARG_I64, int64_t{pid}}, 2},
      {0, 6, {hq::RUX_ARG_I32, int32_t{17}}, 2},
      {1, 12, {hq::RUX_ARG_STRING_OUT, std::monostate{}}, 2},
      {0, 8, {hq::RUX_ARG_UUID, hq::ruxUuidFromText(kObject)}, 3},
      {0, 9, {hq::RUX_ARG_UUID, hq::ruxUuidFromText(kObject)}, 2},
      {2, 14, {hq::RUX_ARG_ARRAY_OUT, std::monostate{}}, 2},
      {2, 14, {hq::RUX_ARG_ARRAY_OUT, std::monostate{}}, 2},
      {0, 10, {hq::RUX_ARG_I32, int32_t{8123}}, 2},
      {0, 5, textValue(u"local"), 2},
  };
  ASSERT_EQ(seen.size(), std::size(calls));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].version, calls[i].version);
    EXPECT_EQ(seen[i].method, calls[i].method);
    ASSERT_EQ(seen[i].args.size(), calls[i].count);
    EXPECT_EQ(seen[i].args[0].kind, hq::RUX_ARG_UUID);
    EXPECT_EQ(std::get<hq::RuxUuid>(seen[i].args[0].data),
              hq::ruxUuidFromText("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    EXPECT_EQ(seen[i].args[1].kind, calls[i].second.kind);
    EXPECT_EQ(seen[i].args[1].data, calls[i].second.data);
  }
}

}  // namespace
}  // namespace hqserver

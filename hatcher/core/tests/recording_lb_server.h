// A cluster member's load-balancing record played by a test: every call is recorded in order with
// the key, id or value it was given, and the redirect answer is the choice the test set. Calls may
// come from several threads at once.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "balancer/model/lb_server.h"
#include "runtime/options/typed_value.h"

namespace hq::testing {

class RecordingLbServer final : public LbServerEntries {
 public:
  struct Call {
    std::string name;
    std::u16string key;  // the redirect's key text, the client text of add and remove client
    uint8_t id[16] = {};  // the id of the calls that take one (the redirect has none)
    int32_t value = 0;    // what report data was given
  };

  Status lbServerRedirectClient(StatusSink*, const char16_t* key, uint32_t keyLength, LbClientWait*,
                                LbRedirectAnswer* answer) override {
    record(Call{"redirect", key ? std::u16string(key, keyLength) : u"", {}});
    if (duringRedirect) duringRedirect();
    if (redirectStatus) return redirectStatus;
    *answer = LbRedirectAnswer{};
    chosenId.copy(answer->serverId, LB_ANSWER_UNITS);
    answer->serverIdLength = static_cast<uint32_t>(chosenId.size());
    chosenHost.copy(answer->host, LB_ANSWER_UNITS);
    answer->hostLength = static_cast<uint32_t>(chosenHost.size());
    answer->port = chosenPort;
    return HQ_OK;
  }
  Status lbServerAddProcess(StatusSink*, const uint8_t key[16]) override {
    return noteId("add process", key, addStatus);
  }
  Status lbServerClientDisconnect(StatusSink*, const uint8_t key[16]) override {
    return noteId("client disconnect", key, HQ_OK);
  }
  Status lbServerAddClient(StatusSink*, const char16_t* client, uint32_t length, const uint8_t* key) override {
    return noteClient("add client", client, length, key);
  }
  Status lbServerRemoveClient(StatusSink*, const char16_t* client, uint32_t length,
                              const uint8_t* key) override {
    return noteClient("remove client", client, length, key);
  }
  Status lbServerReportData(StatusSink*, const uint8_t* key, const TypedValue* value) override {
    Call call{"report data", u"", {}};
    std::memcpy(call.id, key, sizeof call.id);
    call.value = value->kind == HQ_TV_LONG ? value->value.i32 : -1;
    record(call);
    return reportStatus;
  }
  Status lbServerPendingStop(StatusSink*, const uint8_t*, ServerDef*) override { return note("pending stop"); }
  Status lbServerRegisterProcess(StatusSink*, const uint8_t*, uint16_t, int32_t) override {
    return note("register process");
  }
  Status lbServerEndPendingLaunch(StatusSink*, const uint8_t*, Status) override {
    return note("end pending launch");
  }

  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Call& call : calls) out.push_back(call.name);
    return out;
  }

  std::vector<Call> calls;
  // Run inside each redirect, where an algorithm would look at the placing thread.
  std::function<void()> duringRedirect;
  Status redirectStatus = HQ_OK;
  Status addStatus = HQ_OK;
  Status clientStatus = HQ_OK;  // add and remove client
  Status reportStatus = HQ_OK;
  std::u16string chosenId;
  std::u16string chosenHost;
  uint32_t chosenPort = 0;

 private:
  void record(const Call& call) {
    std::lock_guard lock(mutex_);
    calls.push_back(call);
  }
  Status note(const char* name) {
    record(Call{name, u"", {}});
    return HQ_OK;
  }
  Status noteId(const char* name, const uint8_t key[16], Status answer) {
    Call call{name, u"", {}};
    std::memcpy(call.id, key, sizeof call.id);
    record(call);
    return answer;
  }
  Status noteClient(const char* name, const char16_t* client, uint32_t length, const uint8_t* key) {
    Call call{name, client ? std::u16string(client, length) : u"", {}};
    std::memcpy(call.id, key, sizeof call.id);
    record(call);
    return clientStatus;
  }
  mutable std::mutex mutex_;
};

}  // namespace hq::testing

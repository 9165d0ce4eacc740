// A cluster member's load-balancing record played by a test: every call is recorded in order with
// the key or id it was given, and the redirect answer is the choice the test set.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "balancer/model/lb_server.h"

namespace hq::testing {

class RecordingLbServer final : public LbServer {
 public:
  struct Call {
    std::string name;
    std::u16string key;  // the redirect's key text; empty for the others
    uint8_t id[16] = {};  // the add-process and client-disconnect id
  };

  Status lbServerRedirectClient(StatusSink*, const char16_t* key, uint32_t keyLength,
                                const char16_t** serverId, uint32_t* serverIdLength,
                                const char16_t** host, uint32_t* hostLength, uint32_t* port) override {
    Call call{"redirect", key ? std::u16string(key, keyLength) : u"", {}};
    calls.push_back(call);
    if (redirectStatus) return redirectStatus;
    *serverId = chosenId.c_str();
    *serverIdLength = static_cast<uint32_t>(chosenId.size());
    *host = chosenHost.c_str();
    *hostLength = static_cast<uint32_t>(chosenHost.size());
    *port = chosenPort;
    return HQ_OK;
  }
  Status lbServerAddProcess(StatusSink*, const uint8_t key[16]) override {
    return noteId("add process", key, addStatus);
  }
  Status lbServerClientDisconnect(StatusSink*, const uint8_t key[16]) override {
    return noteId("client disconnect", key, HQ_OK);
  }
  Status lbServerAddClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) override {
    return note("add client");
  }
  Status lbServerRemoveClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) override {
    return note("remove client");
  }
  Status lbServerReportData(StatusSink*, const uint8_t*, const TypedValue*) override {
    return note("report data");
  }
  Status lbServerPendingStop(StatusSink*, const uint8_t*, ServerDef*) override { return note("pending stop"); }
  Status lbServerRegisterProcess(StatusSink*, const uint8_t*, uint16_t, int32_t) override {
    return note("register process");
  }
  Status lbServerEndPendingLaunch(StatusSink*, const uint8_t*, Status) override {
    return note("end pending launch");
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Call& call : calls) out.push_back(call.name);
    return out;
  }

  std::vector<Call> calls;
  Status redirectStatus = HQ_OK;
  Status addStatus = HQ_OK;
  std::u16string chosenId;
  std::u16string chosenHost;
  uint32_t chosenPort = 0;

 private:
  Status note(const char* name) {
    calls.push_back(Call{name, u"", {}});
    return HQ_OK;
  }
  Status noteId(const char* name, const uint8_t key[16], Status answer) {
    Call call{name, u"", {}};
    std::memcpy(call.id, key, sizeof call.id);
    calls.push_back(call);
    return answer;
  }
};

}  // namespace hq::testing

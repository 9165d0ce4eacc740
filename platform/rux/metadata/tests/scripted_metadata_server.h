// A metadata server the test plays over socket pairs: each connection the client makes is
// accepted on a thread of the harness, every call is recorded and answered from the script.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hq/rux_metadata_class.h"
#include "platform/rux/metadata/metadata_connector.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/session_opening.h"

namespace hq::rux::testing {

// A method's index in a call is its slot in the interface plus kRuxFirstMethodIndex.
inline constexpr uint16_t kGetObjectsIndex = kRuxFirstMethodIndex + kMetadataSlotGetObjects;
inline constexpr uint16_t kGetObjectIndex = kRuxFirstMethodIndex + kMetadataSlotGetObject;
inline constexpr uint16_t kIssueLoginIndex = kRuxFirstMethodIndex + kMetadataSlotIssueLogin;

// What the server does with a call. An answer of nullopt is sent as a null text, which is not the
// same as an empty one, and a status other than HQ_OK sends no outputs at all.
struct Script {
  uint32_t status = HQ_OK;  // the method's result
  std::optional<std::u16string> answer = u"<Objects/>";
  int32_t errorCount = 0;
  bool hold = false;  // the call waits until release()
};

// One call as it arrived. Null texts are left out, so the positions in texts count only those
// present, and flags keeps the last 32-bit integer among the arguments.
struct RecordedCall {
  uint16_t method = 0;
  std::vector<std::u16string> texts;  // the text inputs in order
  int32_t flags = 0;
};

// Calls arrive through the connections while the test changes the script and reads the record, so
// everything but self is guarded by mutex_.
class ScriptedMetadataServer final : public transport::RemoteObject {
 public:
  Status invoke(transport::RemoteConnection&, uint16_t method, const std::vector<wire::CallValue>& args,
                wire::Reply* reply) override {
    // Copies taken under the lock, so the reply is built without it, and a held call answers with
    // the script that was set when it arrived.
    Script now;
    std::optional<std::u16string> password;
    {
      std::unique_lock lock(mutex_);
      // Recorded before any wait, so the test can see a held call in calls() while it is still
      // waiting. The reference is not used after the wait, during which another call may make the
      // vector grow.
      RecordedCall& call = calls_.emplace_back();
      call.method = method;
      for (const wire::CallValue& arg : args) {
        if (const auto* text = std::get_if<std::optional<std::u16string>>(&arg.data); text && *text)
          call.texts.push_back(**text);
        if (const auto* flags = std::get_if<int32_t>(&arg.data)) call.flags = *flags;
      }
      now = script_;
      password = password_;
      // Waiting gives up the mutex, so setScript, calls and release still work meanwhile. Since
      // released_ is not reset, a call held after release() goes straight through.
      if (now.hold) changed_.wait(lock, [&] { return released_; });
    }
    reply->status = now.status;
    // The scripted failure travels in the reply's status; invoke itself succeeded.
    if (now.status != HQ_OK) return HQ_OK;
    reply->outputs.push_back({RUX_ARG_STRING_OUT, now.answer});
    // The order of the outputs counts: the answer comes first, followed by the error count for
    // kGetObjectsIndex or the password for kIssueLoginIndex.
    if (method == kGetObjectsIndex) reply->outputs.push_back({RUX_ARG_I32_OUT, now.errorCount});
    if (method == kIssueLoginIndex) reply->outputs.push_back({RUX_ARG_STRING_OUT, password});
    return HQ_OK;
  }

  std::shared_ptr<transport::RemoteObject> query(const RuxUuid& iid) override {
    return iid == kRuxMetadataIid || iid == kLbMetadataIid ? self.lock() : nullptr;
  }

  void setScript(const Script& script) {
    std::lock_guard lock(mutex_);
    script_ = script;
  }
  // IssueOneTimeLogin's second output (the script's answer is its first).
  void setPassword(std::optional<std::u16string> password) {
    std::lock_guard lock(mutex_);
    password_ = std::move(password);
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  std::vector<RecordedCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Set by the harness once the shared pointer exists; until then query returns null. It is weak
  // so that the server does not keep itself alive.
  std::weak_ptr<ScriptedMetadataServer> self;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Script script_;
  std::optional<std::u16string> password_;
  bool released_ = false;
  std::vector<RecordedCall> calls_;
};

// Hands the client connector a socket pair per connection and serves the other end.
class MetadataServerHarness {
 public:
  MetadataServerHarness() {
    server_->self = server_;
  }
  // Held calls are woken first, so none is left waiting in invoke when the connections are closed.
  ~MetadataServerHarness() {
    server_->release();
    endConnections();
  }

  ScriptedMetadataServer& server() { return *server_; }

  // The returned function captures this harness, so the harness must outlive every client that
  // holds it.
  MetadataConnector connector() {
    return [this](std::unique_ptr<ByteStream>* stream, wire::Hello* hello, std::string* why) {
      std::lock_guard lock(mutex_);
      // Refused attempts count too: one connection served and one refused make attempts() 2.
      ++attempts_;
      if (refuse_) {
        *why = "refused by the test";
        return HQ_E_SOCKET;
      }
      int fds[2];
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
      hello->clsid = kMetadataServerClsid;
      *stream = transport::plainStream(fds[1]);
      // Accepting needs the client's side of the opening, which can go on only after this function
      // has returned, so it runs on its own thread.
      accepting_.emplace_back([this, fd = fds[0]] {
        transport::ServerEndpoint endpoint{kMetadataServerClsid, server_, kRuxMetadataIid, 7, false, {}};
        std::unique_ptr<transport::RemoteConnection> connection;
        transport::PeerIdentity peer;
        if (transport::acceptSession(transport::plainStream(fd), {}, endpoint, {}, &connection, &peer) != HQ_OK)
          return;
        // Taken only now, so the lock is not held during the opening.
        std::lock_guard held(mutex_);
        connections_.push_back(std::move(connection));
      });
      return HQ_OK;
    };
  }

  // The server ends every connection it serves, as a server that stopped would.
  void endConnections() {
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<transport::RemoteConnection>> connections;
    {
      std::lock_guard lock(mutex_);
      threads.swap(accepting_);
    }
    // Joined without the lock, because an accepting thread takes mutex_ to store its connection
    // and would otherwise never finish. The connections are collected after the joins so that
    // those just accepted are closed as well.
    for (std::thread& thread : threads) thread.join();
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection->close();
  }

  void refuseConnections(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }
  int attempts() {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

 private:
  std::shared_ptr<ScriptedMetadataServer> server_ = std::make_shared<ScriptedMetadataServer>();
  std::mutex mutex_;
  std::vector<std::thread> accepting_;
  std::vector<std::unique_ptr<transport::RemoteConnection>> connections_;
  bool refuse_ = false;
  int attempts_ = 0;
};

}  // namespace hq::rux::testing

// A Rux session: the caller's identity, the runtime lock its contexts share, and the runtime's
// authorization service. Made per binding (or per connection, by a transport), counted, ended by
// the last release.
#pragma once

#include <atomic>
#include <string>

#include "hq/rux.h"
#include "hq/rux_session_activity.h"

namespace hq::rux {

class Session final : public RuxSession {
 public:
  // Null when the user name is not UTF-8 text or memory runs out. A session of a remote caller
  // keeps activity figures for its calls and says how that caller came in.
  static Session* create(const std::string& userName, bool keepsActivity = false,
                         RuxCaller caller = {});

  void addRef() override;
  void release() override;
  RuxAuthorization* authorization() override;
  const char16_t* userName(uint32_t* length) override;
  RuxCaller caller() override { return caller_; }
  // The runtime's metadata server binding: the same repository and object service for every session.
  const char16_t* repositoryId(uint32_t* length) override;
  RuxMetadataObjects* metadataObjects() override;
  RuxSessionState* sessionState() override { return &state_; }
  void noteActivityStart(uint32_t code, uint64_t r1, uint64_t r2, StatusSink* sink) override;
  void noteActivityEnd() override;
  uint32_t localHostNameCount() override;
  const char16_t* localHostName(uint32_t index, uint32_t* length) override;
  uint32_t securityMode() override;
  const char16_t* option(const char16_t* name, uint32_t nameLength, uint32_t* length) override;
  Status addOptions(const char16_t* text, uint32_t length, uint32_t flags, StatusSink* sink) override;

  HostLock* runtimeLock() const { return lock_; }
  RuxSessionActivity* activity() { return keepsActivity_ ? &activity_ : nullptr; }
  // Activities begun and not ended (COM creations among them).
  uint32_t busy() const { return busy_.load(); }

 private:
  Session(std::u16string user, HostLock* lock, bool keepsActivity, RuxCaller caller);
  ~Session();

  std::atomic<uint64_t> uses_{1};
  std::u16string user_;
  const RuxCaller caller_;
  HostLock* lock_;
  const bool keepsActivity_;
  RuxSessionActivity activity_;
  RuxSessionState state_;
  std::atomic<uint32_t> busy_{0};
};

}  // namespace hq::rux

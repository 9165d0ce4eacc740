// What a server tells a version-1 hatcher over the Connect Back connection it keeps: clients
// entering and leaving, and its load. Each notice is a kind byte and a u32 LE value; for the
// client kinds the value is the length of the client's name in UTF-16 units, which follows as
// UTF-16LE.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "examples/hqserver/client_watch.h"

namespace hqserver {

inline constexpr uint8_t kNoticeClientEnter = 1;
inline constexpr uint8_t kNoticeServerData = 2;
inline constexpr uint8_t kNoticeClientLeave = 3;

std::string noticeBytes(uint8_t kind, uint32_t value, const std::u16string& name = {});

// The notices of one connection, sent whole from any thread. A notice that cannot be sent (the
// hatcher is gone) is dropped: the clients are served all the same.
class ClientNotices final : public ClientWatch {
 public:
  explicit ClientNotices(int connection) : connection_(connection) {}

  // `name` is UTF-8 (an address text).
  void enter(const std::string& name) override { sendName(kNoticeClientEnter, name); }
  void leave(const std::string& name) override { sendName(kNoticeClientLeave, name); }
  void load(uint32_t figure) { send(noticeBytes(kNoticeServerData, figure)); }

 private:
  void sendName(uint8_t kind, const std::string& name);
  void send(const std::string& notice);

  std::mutex sending_;
  int connection_;
};

}  // namespace hqserver

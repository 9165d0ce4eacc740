// A refusal answer that ends what a server sent: a listener that ended the conversation on a
// socket the server already spoke on. The server's bytes are relayed as they come; only the end
// of the stream tells whether its last bytes were the listener's refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/bridge_client/bridge_answer_reader.h"

namespace hqconnect {

class TrailingRefusal {
 public:
  // Keeps the last bytes that could hold a refusal (the longest one the listener sends).
  void add(const uint8_t* bytes, size_t count);
  // True, with the refusal, when the bytes kept end with a whole refusal answer of a failure
  // status (its high bit set).
  bool find(bridgeclient::BridgeAnswer* refusal) const;

 private:
  std::vector<uint8_t> tail_;
};

}  // namespace hqconnect
